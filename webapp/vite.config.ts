import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// Deployment settings, fixed at build time. The defaults point at the local
// stand-in service (devservice/).
const setting = (name: string, fallback: string) => JSON.stringify(process.env[name] ?? fallback);

export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: '/',
  define: {
    __VELKARO_API_HOST__: setting('VELKARO_API_HOST', 'localhost:8443'),
    __VELKARO_WEB_HOST__: setting('VELKARO_WEB_HOST', 'localhost:8443'),
    __VELKARO_AUTH_URL__: setting('VELKARO_AUTH_URL', 'https://localhost:8443'),
    __VELKARO_AUTH_KEY__: setting('VELKARO_AUTH_KEY', 'velkaro-dev-publishable-key'),
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Source maps would be embedded in the executable for nothing.
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    // Each file gets a fresh worker and its own jsdom: a thread starts
    // faster than a process.
    pool: 'threads',
    globals: true,
    setupFiles: ['./src/test/setup.ts'],
    // After-hooks run in the order they were registered, so the testing
    // library's unmount (registered by the setup file) runs before a file's
    // own reset of the fake bridge: an unmount flushes effects still pending
    // from the last render, and those call the bridge.
    sequence: { hooks: 'list' },
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
