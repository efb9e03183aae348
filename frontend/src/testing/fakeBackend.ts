import { emitLocal, onLocalForTests as onLocal, setTransport, type OpName, type Transport } from '../bridge'

type Handler = (...args: any[]) => unknown

// A transport whose operations are plain functions, keyed by the backend's own operation names
// (api.ts); records every call.
export function fakeBackend(handlers: Partial<Record<OpName, Handler>>, opts: Partial<Transport> = {}) {
  const calls: { op: string; args: unknown[] }[] = []
  const t: Transport = {
    kind: 'test',
    nativeDrops: true,
    backendClipboard: true,
    async call(op, args) {
      calls.push({ op, args })
      const h = handlers[op as OpName]
      if (!h) return null
      return await h(...args)
    },
    subscribe: (event, cb) => {
      // Events reach the page through the shared hub, as with the real transports.
      return onLocal(event, cb)
    },
    ...opts,
  }
  setTransport(t)
  const named = (op: OpName) => calls.filter((c) => c.op === op)
  return { calls, named, emit: emitLocal }
}

