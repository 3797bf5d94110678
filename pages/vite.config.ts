/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// One HTML entry per native window; the shell loads each by file name.
const pageFiles = ['index', 'recorder', 'area', 'frame', 'camera', 'annotation'] as const;

const pagesRoot = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: pagesRoot,
  // Pages are served from the shell's own scheme, so every asset URL stays relative.
  base: './',
  esbuild: {
    jsx: 'automatic',
    jsxImportSource: 'preact',
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: Object.fromEntries(
        pageFiles.map((name) => [name, fileURLToPath(new URL(`./${name}.html`, import.meta.url))]),
      ),
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
