/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Project key of the analytics service; analytics stays off without it. */
  readonly VITE_PQ_ANALYTICS_KEY?: string;
  /** Ingestion endpoint of the analytics service. */
  readonly VITE_PQ_ANALYTICS_HOST?: string;
  /** Local feature-flag source for builds without an analytics key (see README). */
  readonly VITE_PQ_FLAGS?: string;
  /** Origin of the media host that relative image paths are joined to. */
  readonly VITE_PQ_MEDIA_BASE?: string;
}

declare module "*.vue" {
  import type { DefineComponent } from "vue";
  const component: DefineComponent<object, object, unknown>;
  export default component;
}
