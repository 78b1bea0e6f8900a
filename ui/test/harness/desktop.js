// A desktop for the real program's "open" commands: XDG folders whose only application is a
// script that records its arguments (NUL-separated) into a file, the default for text files,
// folders and web links. Pass `env` to startApp; `args()` waits for the script's record.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function fakeDesktop() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'qvr-desktop-'));
  const out = path.join(dir, 'args');
  mkdirSync(path.join(dir, 'share'), { recursive: true });
  symlinkSync('/usr/share/mime', path.join(dir, 'share', 'mime'));
  mkdirSync(path.join(dir, 'home', 'applications'), { recursive: true });
  mkdirSync(path.join(dir, 'config'), { recursive: true });
  mkdirSync(path.join(dir, 'configdirs'), { recursive: true });
  const script = path.join(dir, 'rec.sh');
  const part = path.join(dir, 'args.part');
  writeFileSync(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\0' "$a"; done > '${part}'\nmv '${part}' '${out}'\n`);
  chmodSync(script, 0o700);
  const apps = path.join(dir, 'home', 'applications');
  writeFileSync(path.join(apps, 'rec.desktop'), `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %f\nMimeType=text/plain;inode/directory;\n`);
  writeFileSync(
    path.join(apps, 'reclink.desktop'),
    `[Desktop Entry]\nType=Application\nName=Link recorder\nExec=${script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`,
  );
  writeFileSync(
    path.join(dir, 'config', 'mimeapps.list'),
    '[Default Applications]\ntext/plain=rec.desktop\ninode/directory=rec.desktop\nx-scheme-handler/https=reclink.desktop\nx-scheme-handler/http=reclink.desktop\n',
  );
  return {
    dir,
    env: {
      XDG_DATA_DIRS: path.join(dir, 'share'),
      XDG_DATA_HOME: path.join(dir, 'home'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      XDG_CONFIG_DIRS: path.join(dir, 'configdirs'),
      XDG_CURRENT_DESKTOP: '',
    },
    // The arguments of the last run, or null when the script has not run within `ms`.
    async args(ms = 10000) {
      const until = Date.now() + ms;
      while (!existsSync(out) && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
      if (!existsSync(out)) return null;
      return readFileSync(out, 'utf8').split('\0').slice(0, -1);
    },
    clear() {
      rmSync(out, { force: true });
    },
    remove() {
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
