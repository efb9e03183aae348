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
