// The one way the page reaches the backend. Views call `call(op, ...args)` and `on(event, cb)`;
// which transport carries them is decided once, at load.
//
// Desktop (the GTK/WebKit shell). The shell registers a script-message handler named "hamlo"
// that answers with a reply:
//   window.webkit.messageHandlers.hamlo.postMessage({op, args})  ->  Promise
//     op    the bound operation's name ("ListItems"), or one of the shell's own requests:
//           "@platform" -> platform name text, "@quit" -> nothing,
//           "@see-through" -> true when the window shows the page's clear pixels as clear,
//           "@drag" with args [button, screenX, screenY] -> starts a window move
//     args  the positional arguments as a JSON array
//   The promise resolves with the operation's JSON result (null for nothing) and rejects with
//   the error's text as its message.
// The shell pushes to the page by evaluating script:
//   window.__hamloEmit(name, payload)     a backend event ("item-saved", ...)
//   window.__hamloDrop(x, y, paths)       a native file drop, point in page (CSS) pixels
// In desktop mode the page never sees dropped files' paths through the DOM, so DOM drops that
// carry files are left to the shell.
//
// Browser (`hamlo --serve`). The page was opened as http://127.0.0.1:<port>/#token=<token>.
//   POST /api/call/<op>  body: JSON array of args, header X-Hamlo-Token
//        -> 200 JSON result, or 4xx/5xx {"error": "<text>"}
//   GET  /api/events?token=<token>  Server-Sent Events, event: <name>, data: <payload JSON>
//   POST /api/upload?name=<file name>  body: the file's bytes, header X-Hamlo-Token
//        -> {"path": "<absolute path of a private copy>"}; the page then hands the paths to
//        SaveDroppedPaths or AddAttachments exactly as a native drop would.
//   POST /api/quit  ends the program ("✕ 退出").
// A browser has no native dialogs the backend could open, so ConfirmDialog and InfoDialog are
// answered by in-page dialogs (see `setDialogHost`), and pastes are read from the paste event's
// clipboard data instead of the backend's clipboard.

import type { Operations } from './api'
export type EventCallback = (payload: any) => void
export type FileDropHandler = (x: number, y: number, paths: string[]) => void

export interface DialogHost {
  confirm(title: string, message: string): Promise<boolean>
  inform(title: string, message: string): Promise<void>
}

export interface Transport {
  readonly kind: 'desktop' | 'browser' | 'test'
  call(op: string, args: unknown[]): Promise<unknown>
  subscribe(event: string, cb: EventCallback): () => void
  // Native file drops arrive through onFileDrop; without them the page reads DOM drops.
  readonly nativeDrops: boolean
  // The backend reads the system clipboard itself (PasteClipboard).
  readonly backendClipboard: boolean
  upload?(file: File): Promise<string>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { hamlo?: { postMessage(msg: unknown): Promise<unknown> } } }
    __hamloEmit?: (name: string, payload: unknown) => void
    __hamloDrop?: (x: number, y: number, paths: string[]) => void
  }
}

// Listeners by event name, shared by every transport that pushes events into the page.
class EventHub {
  private listeners = new Map<string, Set<EventCallback>>()
  add(event: string, cb: EventCallback): () => void {
    let set = this.listeners.get(event)
    if (!set) this.listeners.set(event, (set = new Set()))
    set.add(cb)
    return () => set!.delete(cb)
  }
  has(event: string): boolean {
    return this.listeners.has(event)
  }
  emit(event: string, payload: unknown) {
    for (const cb of [...(this.listeners.get(event) ?? [])]) {
      try {
        cb(payload)
      } catch (e) {
        console.error(e)
      }
    }
  }
}

const hub = new EventHub()
const dropHandlers = new Set<FileDropHandler>()

function asError(e: unknown): Error {
  if (e instanceof Error) return e
  if (typeof e === 'string') return new Error(e)
  if (e && typeof e === 'object' && 'message' in e) return new Error(String((e as any).message))
  return new Error(String(e))
}

export function desktopTransport(): Transport {
  const handler = window.webkit!.messageHandlers!.hamlo!
  window.__hamloEmit = (name, payload) => hub.emit(name, payload)
  window.__hamloDrop = (x, y, paths) => dropHandlers.forEach((h) => h(x, y, paths))
  return {
    kind: 'desktop',
    nativeDrops: true,
    backendClipboard: true,
    call: (op, args) =>
      handler.postMessage({ op, args }).then(
        (r) => (r === undefined ? null : r),
        (e) => Promise.reject(asError(e)),
      ),
    subscribe: (event, cb) => hub.add(event, cb),
  }
}

export function tokenFromHash(hash: string): string {
  return new URLSearchParams(hash.replace(/^#/, '')).get('token') ?? ''
}

// The Windows program opens the page in a library window of its own (an Edge application
// window) with "window=library" beside the token: that window shows the library from the start
// and goes away when it is collapsed, the program's own bar taking its place.
export function isLibraryWindow(hash: string = location.hash): boolean {
  return new URLSearchParams(hash.replace(/^#/, '')).get('window') === 'library'
}

// How the page starts. The desktop window starts as the bar; a plain browser tab has no bar to
// keep, so it opens on the library and stays there ("tab"); the Windows library window opens on
// the library and closes on collapse ("library"). "window=bar" shows the bar face in a tab, as
// the desktop window would (the browser suite's way to the bar).
export type StartFace = 'bar' | 'tab' | 'library'

export function startFace(kind: Transport['kind'], hash: string = location.hash): StartFace {
  const w = new URLSearchParams(hash.replace(/^#/, '')).get('window')
  if (w === 'library') return 'library'
  if (kind !== 'browser' || w === 'bar') return 'bar'
  return 'tab'
}

export function browserTransport(origin = ''): Transport {
  const token = tokenFromHash(location.hash)
  let source: EventSource | null = null
  const wired = new Set<string>()
  const wire = (event: string) => {
    if (!source) source = new EventSource(`${origin}/api/events?token=${encodeURIComponent(token)}`)
    if (wired.has(event)) return
    wired.add(event)
    source.addEventListener(event, (ev) => {
      let payload: unknown = null
      try {
        payload = JSON.parse((ev as MessageEvent).data)
      } catch {
        payload = null
      }
      hub.emit(event, payload)
    })
  }
  return {
    kind: 'browser',
    nativeDrops: false,
    backendClipboard: false,
    async call(op, args) {
      const res = await fetch(`${origin}/api/call/${encodeURIComponent(op)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Hamlo-Token': token },
        body: JSON.stringify(args),
      })
      const text = await res.text()
      let body: any = null
      try {
        body = text ? JSON.parse(text) : null
      } catch {
        body = null
      }
      if (!res.ok) {
        const msg = body && typeof body.error === 'string' ? body.error : text || `HTTP ${res.status}`
        throw new Error(msg)
      }
      return body
    },
    subscribe(event, cb) {
      wire(event)
      return hub.add(event, cb)
    },
    async upload(file) {
      const res = await fetch(`${origin}/api/upload?name=${encodeURIComponent(file.name)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/octet-stream', 'X-Hamlo-Token': token },
        body: file,
      })
      const body: any = await res.json().catch(() => null)
      if (!res.ok) throw new Error(body?.error ?? `HTTP ${res.status}`)
      return String(body.path)
    },
  }
}

let transport: Transport | null = null
let dialogHost: DialogHost | null = null

function current(): Transport {
  if (!transport) {
    transport = window.webkit?.messageHandlers?.hamlo ? desktopTransport() : browserTransport()
  }
  return transport
}

// Tests install a transport of their own.
export function setTransport(t: Transport | null) {
  transport = t
}

export function transportKind(): Transport['kind'] {
  return current().kind
}

export function setDialogHost(host: DialogHost | null) {
  dialogHost = host
}

export type OpName = keyof Operations
export type OpArgs<K extends OpName> = Operations[K]['args']
export type OpResult<K extends OpName> = Operations[K]['result']

// Calls a bound operation, typed by the backend's own table (api.ts). The promise rejects with
// an Error whose message is the backend's text, unchanged, so views can show it as it is.
export function call<K extends OpName>(op: K, ...args: OpArgs<K>): Promise<OpResult<K>> {
  const t = current()
  if (t.kind === 'browser' && dialogHost) {
    if (op === 'ConfirmDialog') return dialogHost.confirm(String(args[0]), String(args[1])) as Promise<OpResult<K>>
    if (op === 'InfoDialog') {
      return dialogHost.inform(String(args[0]), String(args[1])).then(() => null) as Promise<OpResult<K>>
    }
  }
  return t.call(op, args).then(
    (r) => r as OpResult<K>,
    (e) => Promise.reject(asError(e)),
  )
}

// Subscribes to a backend event; returns the unsubscribe handle.
export function on(event: string, cb: EventCallback): () => void {
  return current().subscribe(event, cb)
}

// Delivers a backend-style event inside the page (tests).
export function emitLocal(event: string, payload: unknown) {
  hub.emit(event, payload)
}

export function onLocalForTests(event: string, cb: EventCallback): () => void {
  return hub.add(event, cb)
}

export async function platformName(): Promise<string> {
  const t = current()
  if (t.kind !== 'desktop') return 'browser'
  return String((await t.call('@platform', [])) ?? '')
}

// Whether the desktop window lets the page's clear pixels through (an alpha channel and a
// compositor), so that the bar can leave its corners clear. False anywhere else.
export async function seeThroughWindow(): Promise<boolean> {
  const t = current()
  if (t.kind !== 'desktop') return false
  return (await t.call('@see-through', [])) === true
}

export function quit() {
  const t = current()
  if (t.kind === 'desktop') {
    void t.call('@quit', []).catch(() => {})
  } else if (t.kind === 'browser') {
    // The browser shell ends the process on this request; the tab is then of no more use.
    void fetch('/api/quit', {
      method: 'POST',
      headers: { 'X-Hamlo-Token': tokenFromHash(location.hash) },
    })
      .catch(() => {})
      .finally(() => window.close())
  }
}

// One handler for native file drops anywhere in the window (desktop), or for DOM drops whose
// files were uploaded first (browser). Returns the removal handle.
export function onFileDrop(handler: FileDropHandler): () => void {
  dropHandlers.add(handler)
  return () => dropHandlers.delete(handler)
}

export function deliverFileDrop(x: number, y: number, paths: string[]) {
  dropHandlers.forEach((h) => h(x, y, paths))
}

export function hasNativeDrops(): boolean {
  return current().nativeDrops
}

export function backendReadsClipboard(): boolean {
  return current().backendClipboard
}

export async function uploadFiles(files: File[]): Promise<string[]> {
  const t = current()
  if (!t.upload) throw new Error('无法上传文件')
  const paths: string[] = []
  for (const f of files) paths.push(await t.upload(f))
  return paths
}

// Window-drag handles: elements marked with data-drag-region move the frameless window, except
// for interactive elements inside them.
export function installDragRegions(root: Document = document) {
  root.addEventListener('mousedown', (e) => {
    const t = current()
    if (t.kind !== 'desktop' || e.button !== 0) return
    const el = e.target as Element | null
    if (!el?.closest?.('[data-drag-region]')) return
    if (el.closest('button, input, textarea, select, a, [data-no-drag]')) return
    e.preventDefault()
    void t.call('@drag', [e.button + 1, e.screenX, e.screenY]).catch(() => {})
  })
}

export function errorText(e: unknown): string {
  return asError(e).message
}
