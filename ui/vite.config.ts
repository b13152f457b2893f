/// <reference types="vitest/config" />
import { defineConfig, loadEnv, type Plugin } from 'vite';
import { resolve } from 'node:path';

// The optional link to the public web-font service. It only duplicates the
// embedded Cinzel face, so it is written into index.html only when the
// build setting names the service.
function webFontLink(cssUrl: string, filesUrl: string): Plugin {
  return {
    name: 'b2-web-font-link',
    transformIndexHtml: {
      order: 'pre',
      handler(html, ctx) {
        if (!cssUrl || !ctx.filename.endsWith('index.html')) return html;
        const hints = [new URL(cssUrl).origin, filesUrl ? new URL(filesUrl).origin : '']
          .filter(Boolean)
          .map((origin, i) => ({
            tag: 'link',
            attrs: i === 0 ? { rel: 'preconnect', href: origin } : { rel: 'preconnect', href: origin, crossorigin: '' },
            injectTo: 'head' as const,
          }));
        return { html, tags: [...hints, { tag: 'link', attrs: { rel: 'stylesheet', href: cssUrl }, injectTo: 'head' }] };
      },
    },
  };
}

export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, process.cwd(), 'VITE_B2_');
  return {
    plugins: [webFontLink(env.VITE_B2_WEBFONT_URL ?? '', env.VITE_B2_WEBFONT_FILES_URL ?? '')],
    build: {
      target: 'es2022',
      // The web view loads module preloads itself; the polyfill would be a second script.
      modulePreload: { polyfill: false },
      rollupOptions: {
        input: {
          index: resolve(import.meta.dirname, 'index.html'),
          splashscreen: resolve(import.meta.dirname, 'splashscreen.html'),
        },
      },
    },
    test: {
      environment: 'jsdom',
      include: ['tests/**/*.test.{ts,tsx}'],
      setupFiles: ['tests/setup.ts'],
    },
  };
});
