// Multi-page build of the embedded front end. The output folder is embedded into the executable
// by the CMake build; pages refer to the hashed file names the build gives them.
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

// Shared chunks: the page runtime and inter-process client, the back-end client, and the
// helpers shared by the main and live windows. The runtime wins over the chunks that import it.
const sharedChunks = {
  groups: [
    { name: 'event', test: /([\\/]node_modules[\\/]svelte[\\/])|([\\/]src[\\/]lib[\\/](event|ipc|fonts)\.)/, priority: 3 },
    { name: 'api', test: /[\\/]src[\\/]lib[\\/]api\./, priority: 2 },
    { name: 'dictate', test: /[\\/]src[\\/]lib[\\/]dictate([\\/]|\.)/, priority: 1 },
  ],
};

export default defineConfig({
  plugins: [svelte()],
  base: '/',
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: process.env.QVR_OUT_DIR || here('./dist'),
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: true,
    // font-src 'self' forbids data: fonts, and no asset may be inlined into a page.
    assetsInlineLimit: 0,
    // No inline polyfill script in the pages: the webviews support module preloads.
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      input: {
        main: here('./index.html'),
        live: here('./live.html'),
        pill: here('./pill.html'),
        recbar: here('./recbar.html'),
        print: here('./print.html'),
      },
      output: {
        codeSplitting: sharedChunks,
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
});
