import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

// The page's typeface comes from the Debian package the install script adds.
const fontDir = '/usr/share/fonts/truetype/jetbrains-mono';

export default defineConfig({
  plugins: [react()],
  resolve: {
    alias: { '@jbmono': fontDir },
  },
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    // Every file stays a file of its own: the native side embeds dist/ as is.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{js,jsx}'],
    setupFiles: ['tests/unit/setup.js'],
  },
});
