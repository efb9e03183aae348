import { reactive } from 'vue'
import type { DialogHost } from '../bridge'

// In-page stand-ins for the native question and information dialogs (browser mode). Dialogs
// queue: the first one open is shown, the next appears when it is answered.
export interface PageDialog {
  kind: 'confirm' | 'info'
  title: string
  message: string
  answer: (yes: boolean) => void
}

export const dialogs = reactive({ queue: [] as PageDialog[] })

export const pageDialogHost: DialogHost = {
  confirm: (title, message) =>
    new Promise<boolean>((resolve) => dialogs.queue.push({ kind: 'confirm', title, message, answer: resolve })),
  inform: (title, message) =>
    new Promise<void>((resolve) =>
      dialogs.queue.push({ kind: 'info', title, message, answer: () => resolve() }),
    ),
}

export function answerDialog(yes: boolean) {
  const d = dialogs.queue.shift()
  d?.answer(yes)
}

// What a key means to the open dialog: Enter answers yes, Escape no; other keys nothing (null).
// A focused "否" button takes Enter as its own click. An input method's Enter is not an answer.
export function dialogKeyAnswer(e: Pick<KeyboardEvent, 'key' | 'isComposing' | 'target'>): boolean | null {
  if (e.isComposing) return null
  if (e.key === 'Escape') return false
  if (e.key !== 'Enter') return null
  const t = e.target as HTMLElement | null
  if (t?.dataset?.answer === 'no') return false
  return true
}
