import { defineConfig } from "vite";

// The shell serves dist/ from its own scheme and adds the scripts' hashes to the policy, so
// the build must leave no inline script behind (no module-preload polyfill) and every file
// must sit under "/assets/" or "/fonts/".
export default defineConfig({
  base: "/",
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        assetFileNames: (info) =>
          /\.(woff2?|ttf)$/.test(info.names?.[0] ?? "") ? "fonts/[name]-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
});
