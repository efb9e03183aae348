import { reactive } from 'vue'
import {
  backendReadsClipboard,
  call,
  errorText,
  hasNativeDrops,
  onFileDrop,
  uploadFiles,
} from '../bridge'
import { inZone, type DropZone } from '../logic/dropzone'
import { dueSoonCount, pollMinutes } from '../logic/poll'
import { inform, notify, ui } from './ui'

// Capture, drop feedback and the due-task badge: state for the life of the page.
export const capture = reactive({
  dragActive: false,
  overDetail: false,
  dropZone: null as DropZone | null,
  dueSoon: 0,
  dueTick: 0,
  flash: false,
  flashSerial: 0,
})

export const FLASH_MS = 1500
let flashTimer: ReturnType<typeof setTimeout> | undefined

export function flash() {
  clearTimeout(flashTimer)
  capture.flash = true
  capture.flashSerial++
  flashTimer = setTimeout(() => (capture.flash = false), FLASH_MS)
}

export function registerDropZone(zone: DropZone | null) {
  capture.dropZone = zone
}

export function setOverDetail(v: boolean) {
  capture.overDetail = v
}

const ids = (r: unknown): number[] => (Array.isArray(r) ? (r as number[]) : [])

// What a capture of new items tells the user, by where it came from.
function capturedNewItems(n: number, source: 'paste' | 'drop') {
  if (ui.expanded) {
    if (source === 'paste') notify(`已存入收件箱 · ${n} 条`)
  } else {
    flash()
  }
}

async function afterPaste(run: () => Promise<unknown>) {
  try {
    const got = ids(await run())
    if (got.length > 0) capturedNewItems(got.length, 'paste')
    else await inform('粘贴', '没有解析到内容')
  } catch (e) {
    await inform('粘贴失败', errorText(e))
  }
}

export function isField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null
  if (!el || typeof el.closest !== 'function') return false
  return !!el.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])')
}

export function handlePaste(e: ClipboardEvent) {
  if (isField(e.target)) return
  e.preventDefault()
  if (backendReadsClipboard()) {
    void afterPaste(() => call('PasteClipboard'))
    return
  }
  // Browser: the clipboard is the event's own; files win over text, as on the desktop.
  const data = e.clipboardData
  const files = data ? Array.from(data.files ?? []) : []
  const text = data?.getData('text/plain') ?? ''
  void afterPaste(async () => {
    if (files.length > 0) return call('SaveDroppedPaths', await uploadFiles(files))
    if (text.trim() === '') return []
    return call('SavePastedText', text)
  })
}

export async function handleTextDrop(text: string) {
  try {
    const got = ids(await call('SavePastedText', text))
    if (got.length > 0) {
      if (!ui.expanded) flash()
    } else await inform('粘贴', '没有解析到内容')
  } catch (e) {
    await inform('保存失败', errorText(e))
  }
}

// A file drop at (x, y): onto the open item's panel it attaches, anywhere else it captures.
export async function handleFileDrop(x: number, y: number, paths: string[]) {
  capture.dragActive = false
  capture.overDetail = false
  const zone = capture.dropZone
  if (ui.expanded && zone && inZone(zone, x, y)) {
    try {
      const added = (await call('AddAttachments', zone.itemId, paths)) ?? []
      if (added.length === 0) await inform('添加附件', '没有添加任何文件（可能重复或读取失败）')
      else notify(`已添加附件 · ${added.length} 个`)
    } catch (e) {
      await inform('添加附件失败', errorText(e))
    }
    return
  }
  try {
    const got = ids(await call('SaveDroppedPaths', paths))
    if (got.length > 0) capturedNewItems(got.length, 'drop')
    else await inform('拖入', '没有新内容（可能重复或读取失败）')
  } catch (e) {
    await inform('保存失败', errorText(e))
  }
}

// The desktop window's web view offers a file manager's drag as 'text/uri-list', never as
// 'Files'; the shell delivers the drop itself, but the drop zone should still light up.
const carriesFilesOrText = (dt: DataTransfer | null) => {
  if (!dt) return false
  const types = Array.from(dt.types)
  return (
    types.includes('Files') ||
    types.includes('text/plain') ||
    (hasNativeDrops() && types.includes('text/uri-list'))
  )
}

let pollTimer: ReturnType<typeof setTimeout> | undefined

export async function pollOnce(now: () => number = Date.now): Promise<number> {
  let minutes = 1
  try {
    minutes = pollMinutes(await call('GetSetting', 'task_refresh_minutes'))
  } catch {
    minutes = 1
  }
  try {
    const tasks = await call('ListTasks', 'active')
    capture.dueSoon = dueSoonCount(tasks, now())
    capture.dueTick++
  } catch {
    /* keep the count; the next cycle tries again */
  }
  return minutes
}

function schedulePoll() {
  void pollOnce().then((minutes) => {
    pollTimer = setTimeout(schedulePoll, minutes * 60_000)
  })
}

// Wires paste, drag feedback, drops and the poll to the document; returns the teardown.
export function setupCapture(doc: Document = document): () => void {
  let depth = 0
  const onEnter = (e: DragEvent) => {
    if (!carriesFilesOrText(e.dataTransfer)) return
    e.preventDefault()
    depth++
    capture.dragActive = true
  }
  const onOver = (e: DragEvent) => {
    if (!carriesFilesOrText(e.dataTransfer)) return
    e.preventDefault()
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy'
    capture.dragActive = true
  }
  // dragenter and dragleave pair up per element, so the drag has left the window when the
  // count returns to zero; moving onto a child element raises it before lowering it.
  const onLeave = () => {
    if (!capture.dragActive) return
    depth = Math.max(0, depth - 1)
    if (depth === 0) {
      capture.dragActive = false
      capture.overDetail = false
    }
  }
  const onDrop = (e: DragEvent) => {
    depth = 0
    capture.dragActive = false
    const dt = e.dataTransfer
    if (!dt) return
    const types = Array.from(dt.types)
    if (types.includes('Files')) {
      e.preventDefault()
      if (hasNativeDrops()) return // the shell reports it with the paths
      const files = Array.from(dt.files)
      const { clientX: x, clientY: y } = e
      capture.overDetail = false
      void uploadFiles(files).then(
        (paths) => handleFileDrop(x, y, paths),
        (err) => inform('保存失败', errorText(err)),
      )
      return
    }
    capture.overDetail = false
    if (types.includes('text/plain')) {
      const text = dt.getData('text/plain')
      e.preventDefault()
      e.stopPropagation()
      if (text.trim() !== '') void handleTextDrop(text)
      return
    }
  }
  const onPaste = (e: Event) => handlePaste(e as ClipboardEvent)
  doc.addEventListener('dragenter', onEnter, true)
  doc.addEventListener('dragover', onOver, true)
  doc.addEventListener('dragleave', onLeave, true)
  doc.addEventListener('drop', onDrop, true)
  doc.addEventListener('paste', onPaste)
  const offDrop = onFileDrop((x, y, paths) => void handleFileDrop(x, y, paths))
  schedulePoll()
  return () => {
    doc.removeEventListener('dragenter', onEnter, true)
    doc.removeEventListener('dragover', onOver, true)
    doc.removeEventListener('dragleave', onLeave, true)
    doc.removeEventListener('drop', onDrop, true)
    doc.removeEventListener('paste', onPaste)
    offDrop()
    clearTimeout(pollTimer)
  }
}
