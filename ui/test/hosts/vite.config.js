// A test-only build of small host pages for the shared components and in-app dictation. It is
// never embedded in the program: the browser suites build it into a temporary folder and serve
// it with the fake back end. The pages are named index and live so that they take the labels of
// the main and live windows.
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

// The live page is the index page under the live window's name: a page takes its window's label
// from its file name, so one page written twice serves both.
const livePage = {
  name: 'qvr-live-host-page',
  writeBundle(options) {
    const html = readFileSync(path.join(options.dir, 'index.html'), 'utf8');
    writeFileSync(path.join(options.dir, 'live.html'), html.replace('helpers host (index)', 'helpers host (live)'));
  },
};

export default defineConfig({
  root: here('.'),
  plugins: [svelte(), livePage],
  base: '/',
  logLevel: 'warn',
  build: {
    outDir: process.env.QVR_HOSTS_OUT_DIR || here('../../test-results/hosts'),
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      input: { index: here('./index.html') },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
});
