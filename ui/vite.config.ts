import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The program packs exactly these files into its resources and serves them at
// reelcard://app/, so their names are fixed (no hashes) and nothing else may appear.
const PAGE_FILES = ["assets/index.css", "assets/index.js", "index.html"];

function onlyPageFiles(): Plugin {
  return {
    name: "reelcard-only-page-files",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const names = Object.keys(bundle).sort();
      if (names.join("\n") !== PAGE_FILES.join("\n")) {
        this.error(
          `the page must build to exactly ${PAGE_FILES.join(", ")}; got ${names.join(", ")}`,
        );
      }
    },
  };
}

export default defineConfig({
  base: "/",
  publicDir: false,
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  plugins: [onlyPageFiles()],
  build: {
    // Debian 12's Qt WebEngine 6.4 runs Chromium 102; newer Qt releases run newer ones.
    target: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    cssCodeSplit: false,
    modulePreload: false,
    // Pictures or fonts imported by the page become data: URLs instead of extra files.
    assetsInlineLimit: () => true,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index.js",
        assetFileNames: "assets/index[extname]",
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
