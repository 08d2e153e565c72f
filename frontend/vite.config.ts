import { defineConfig, type Plugin } from "vite";

// The text fonts are asked for with the page, beside its script, instead of by the first layout
// of text: they are in hand when that layout wants them, not fetched only then.
function preloadFonts(): Plugin {
  return {
    name: "tessaly-preload-fonts",
    transformIndexHtml: {
      order: "post",
      handler: (_html, ctx) =>
        Object.keys(ctx.bundle ?? {})
          .filter((file) => file.startsWith("fonts/") && file.endsWith(".woff2"))
          .sort()
          .map((file) => ({
            tag: "link",
            attrs: { rel: "preload", href: `/${file}`, as: "font", type: "font/woff2", crossorigin: "" },
            injectTo: "head" as const,
          })),
    },
  };
}

// The shell serves dist/ from its own scheme and adds the scripts' hashes to the policy, so
// the build must leave no inline script behind (no module-preload polyfill) and every file
// must sit under "/assets/" or "/fonts/".
export default defineConfig({
  base: "/",
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  plugins: [preloadFonts()],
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
