// Thumbnails of image and PDF items, fetched by item id (never by a path) a batch at a time and
// kept for the life of the page. The backend makes a missing one in the background and says
// so with "thumbnail-ready"; the rows showing that item then ask again.
import { reactive } from 'vue'
import { call, on } from '../bridge'
import type { Item } from '../types'

export type ThumbSize = 'small' | 'large'

const PICTURED = /\.(jpe?g|png|gif|webp|bmp|heic|heif|pdf)$/i

// Whether an item may have a thumbnail: an image, or a file that is a picture or a PDF. Others
// are never asked for.
export function mayHaveThumb(it: Pick<Item, 'kind' | 'sourcePath' | 'storedPath'>): boolean {
  if (it.kind === 'image') return true
  return it.kind === 'file' && (PICTURED.test(it.sourcePath) || PICTURED.test(it.storedPath))
}

// Answers by size, then item id: a data: URL, or '' while the item has none.
const known = reactive({ small: new Map<number, string>(), large: new Map<number, string>() })
const waiting = { small: new Set<number>(), large: new Set<number>() }
let queued = false
let listening = false

// The thumbnail shown for an item, '' for none (yet).
export function thumbUrl(id: number, size: ThumbSize): string {
  return known[size].get(id) ?? ''
}

function listen() {
  if (listening) return
  listening = true
  on('thumbnail-ready', (p: { itemId?: number } | null) => {
    const id = p?.itemId
    if (typeof id !== 'number') return
    for (const size of ['small', 'large'] as const) {
      // Only a size someone asked for is fetched again.
      if (known[size].has(id)) {
        known[size].delete(id)
        wantThumbs([id], size)
      }
    }
  })
  on('library-restored', () => resetThumbs())
}

// Asks, in one call per size at the end of this tick, for the thumbnails of these items that
// were never asked for.
export function wantThumbs(ids: number[], size: ThumbSize) {
  listen()
  for (const id of ids) {
    if (!known[size].has(id)) waiting[size].add(id)
  }
  if (queued || (waiting.small.size === 0 && waiting.large.size === 0)) return
  queued = true
  queueMicrotask(() => {
    queued = false
    for (const s of ['small', 'large'] as const) void fetchThumbs(s)
  })
}

const MAX_PER_CALL = 500

async function fetchThumbs(size: ThumbSize) {
  const ids = [...waiting[size]].slice(0, MAX_PER_CALL)
  if (ids.length === 0) return
  for (const id of ids) {
    waiting[size].delete(id)
    known[size].set(id, '') // asked: not again until it is ready
  }
  try {
    const urls = await call('GetThumbnails', ids, size)
    ids.forEach((id, i) => {
      const url = urls?.[i] ?? ''
      if (url.startsWith('data:image/')) known[size].set(id, url)
    })
  } catch {
    // No picture is no error: the row keeps its kind word. Asked again after a reload.
    for (const id of ids) known[size].delete(id)
  }
  if (waiting[size].size > 0) void fetchThumbs(size)
}

// Forgets every answer (another library, or a test).
export function resetThumbs() {
  for (const size of ['small', 'large'] as const) {
    known[size].clear()
    waiting[size].clear()
  }
}
