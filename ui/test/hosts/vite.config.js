// A test-only build of small host pages for the shared components and in-app dictation. It is
// never embedded in the program: the browser suites build it into a temporary folder and serve
// it with the fake back end. The pages are named index and live so that they take the labels of
// the main and live windows.
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

export default defineConfig({
  root: here('.'),
  plugins: [svelte()],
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
      input: { index: here('./index.html'), live: here('./live.html') },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
});
