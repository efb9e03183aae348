import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The built page is embedded in the hamlo binary and served from its root, so every asset
// path is relative to index.html.
export default defineConfig({
  base: './',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    chunkSizeWarningLimit: 600,
  },
  server: {
    // During development the page talks to a running `hamlo --serve --port 8765`.
    proxy: { '/api': { target: 'http://127.0.0.1:8765', changeOrigin: true } },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'jsdom',
  },
})
