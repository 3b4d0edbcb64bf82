import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: "jsdom",
      // The suites in tests/, and the tests that sit beside what they test.
      include: ["tests/**/*.test.ts", "src/**/*.test.ts"],
      // Page tests mount whole pages in jsdom; on a loaded machine one takes
      // several seconds, so the default five would fail them for the load.
      testTimeout: 20_000,
    },
  }),
);
