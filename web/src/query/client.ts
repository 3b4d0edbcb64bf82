import { QueryClient, QueryObserver, type QueryKey } from "@tanstack/vue-query";

/** The one shared query cache: nothing goes stale by itself, nothing is
 *  refetched on focus, mount or reconnect, nothing is retried, and queries
 *  run whatever the browser thinks of the network. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: Infinity,
        refetchOnWindowFocus: false,
        refetchOnMount: false,
        refetchOnReconnect: false,
        retry: false,
        networkMode: "always",
      },
      mutations: { retry: false, networkMode: "always" },
    },
  });
}

export const queryClient = createQueryClient();

/**
 * A query that stays disabled until its first `ensure` or `load`. `load`
 * fetches again when it was loaded before and waits for the fetch; `stop`
 * disables it again. Every result is copied into the store by `onData`.
 */
export function managedQuery<T>(
  client: QueryClient,
  key: QueryKey,
  fetcher: () => Promise<T>,
  onData: (data: T) => void,
) {
  const observer = new QueryObserver<T>(client, { queryKey: key, queryFn: fetcher, enabled: false });
  let unsubscribe: (() => void) | null = null;
  const start = () => {
    if (!unsubscribe) {
      unsubscribe = observer.subscribe((r) => {
        if (r.status === "success") onData(r.data as T);
      });
    }
  };
  return {
    async ensure(): Promise<T> {
      start();
      observer.setOptions({ queryKey: key, queryFn: fetcher, enabled: true });
      const data = await client.ensureQueryData({ queryKey: key, queryFn: fetcher });
      onData(data);
      return data;
    },
    async load(): Promise<T> {
      start();
      observer.setOptions({ queryKey: key, queryFn: fetcher, enabled: true });
      const data = await client.fetchQuery({ queryKey: key, queryFn: fetcher, staleTime: 0 });
      onData(data);
      return data;
    },
    stop(): void {
      observer.setOptions({ queryKey: key, queryFn: fetcher, enabled: false });
      unsubscribe?.();
      unsubscribe = null;
    },
  };
}
