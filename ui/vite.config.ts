/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

export default defineConfig({
  plugins: [preact()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // No inline script: the page runs under a strict content security policy.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    // Only a guard against a hung test: ctest runs this beside heavy native
    // suites, where rendering tests can take a few seconds each.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
