// Wraps an async request so that only the reply to the newest call counts: an older reply that
// arrives later is reported as superseded instead of overwriting newer data.
export type Latest<T> = { ok: true; value: T } | { ok: false; superseded: boolean; error?: unknown }

export function latestOnly<A extends unknown[], T>(fn: (...args: A) => Promise<T>) {
  let serial = 0
  return async (...args: A): Promise<Latest<T>> => {
    const mine = ++serial
    try {
      const value = await fn(...args)
      if (mine !== serial) return { ok: false, superseded: true }
      return { ok: true, value }
    } catch (error) {
      return { ok: false, superseded: mine !== serial, error }
    }
  }
}
