import { readFileSync } from "node:fs";
import { createServer, defineConfig, type Plugin } from "vite";

const jsx = { runtime: "automatic", importSource: "preact" } as const;

// The main window's first frame goes into the built page, and the page starts the front end's
// script itself once that frame is drawn (src/start_page.js, inline): the window paints its pages
// and the meetings header at once instead of after the script has been read and run.
function firstFrame(): Plugin {
  return {
    name: "tessaly-first-frame",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler: async (html) => {
        const module = /<script type="module" crossorigin src="([^"]+)"><\/script>/.exec(html);
        if (!module) throw new Error("first frame: the built page has no module script");
        // Its opening comment stays in the source; the page carries only the code.
        const start = readFileSync(new URL("./src/start_page.js", import.meta.url), "utf8")
          .replace(/^(\/\/.*\n)+/, "").replace('"MODULE_SCRIPT"', JSON.stringify(module[1]));
        // The app's own components, drawn in Node through Vite's module loader.
        const server = await createServer({
          configFile: false, root: import.meta.dirname, logLevel: "error", appType: "custom",
          server: { middlewareMode: true, hmr: false, ws: false }, oxc: { jsx },
        });
        try {
          const { firstFrame } = await server.ssrLoadModule("/src/first_frame.tsx");
          return html.replace(module[0], `<script>${start}</script>`)
            .replace('<div id="app"></div>', `<div id="app">${firstFrame()}</div>`);
        } finally {
          await server.close();
        }
      },
    },
  };
}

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

// The analytics service the pages report to is the one the shell's content security policy lets
// them reach: the build (cmake/libs/shell.cmake) reads it from the program's configuration and
// hands it over, so it is written in one place.
function analyticsHost(): string {
  const host = process.env.TESSALY_ANALYTICS_HOST;
  if (!host || !/^https:\/\/[a-z0-9.-]+$/.test(host))
    throw new Error("build: TESSALY_ANALYTICS_HOST must be the analytics host (https://name), as cmake passes it");
  return host;
}

// The shell serves dist/ from its own scheme and adds the scripts' hashes to the policy (the
// page's own start script's too), so the build must leave no other inline script behind (no
// module-preload polyfill) and every file must sit under "/assets/" or "/fonts/".
export default defineConfig({
  base: "/",
  oxc: { jsx },
  define: { __TESSALY_ANALYTICS_HOST__: JSON.stringify(analyticsHost()) },
  plugins: [preloadFonts(), firstFrame()],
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
