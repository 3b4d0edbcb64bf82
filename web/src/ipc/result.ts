import { transport } from "./transport";

/** What every "result" command binding answers. */
export type CommandResult<T> = { status: "ok"; data: T } | { status: "error"; error: string };

export type Payload = Record<string, unknown>;

/** Runs a "result" command: native error texts become `{status: "error"}`;
 *  a genuine exception (the channel failed) is thrown on. With `keep`, an
 *  answer the same as the last one kept by that name is that very value
 *  (`KeptAnswers`). */
export async function invokeResult<T>(
  command: string,
  payload: Payload = {},
  keep?: string,
): Promise<CommandResult<T>> {
  try {
    return { status: "ok", data: (await transport().invoke(command, payload, keep)) as T };
  } catch (e) {
    if (e instanceof Error) throw e;
    return { status: "error", error: typeof e === "string" ? e : String(e) };
  }
}

/** Runs a "plain" command: answers directly, rejections propagate. */
export async function invokePlain<T>(command: string, payload: Payload = {}): Promise<T> {
  return (await transport().invoke(command, payload)) as T;
}

/** The error feature services throw for `{status: "error"}`. */
export class ApiError extends Error {
  readonly status: number | undefined;
  constructor(message: string, status?: number) {
    super(message === "" ? "Unknown error" : message);
    this.name = "ApiError";
    this.status = status ?? statusOf(message);
  }
  get isUnauthorized(): boolean {
    return this.status === 401 || this.message === "Not authenticated";
  }
}

function statusOf(text: string): number | undefined {
  const m = /^API error (\d{3})\b/.exec(text);
  return m ? Number(m[1]) : undefined;
}

/** Service unwrapping: the answer, or an `ApiError` with the error text. */
export function unwrap<T>(result: CommandResult<T>): T {
  if (result.status === "ok") return result.data;
  throw new ApiError(result.error);
}
