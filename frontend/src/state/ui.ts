import { reactive } from 'vue'
import { call } from '../bridge'

export type ToastVariant = '' | 'celebrate'

// Page-wide state that outlives both faces.
export const ui = reactive({
  expanded: false,
  onWindows: false,
  toast: null as null | { message: string; variant: ToastVariant; serial: number },
})

export const TOAST_MS = 4000
let toastTimer: ReturnType<typeof setTimeout> | undefined
let toastSerial = 0

// A newer toast replaces the visible one and gets its own full 4 s.
export function notify(message: string, variant: ToastVariant = '') {
  clearTimeout(toastTimer)
  ui.toast = { message, variant, serial: ++toastSerial }
  toastTimer = setTimeout(() => (ui.toast = null), TOAST_MS)
}

// Native (or, in the browser, in-page) dialogs. A failing question counts as "no"; a failing
// information dialog is simply over.
export async function confirm(title: string, message: string): Promise<boolean> {
  try {
    return (await call('ConfirmDialog', title, message)) === true
  } catch {
    return false
  }
}

export async function inform(title: string, message: string): Promise<void> {
  try {
    await call('InfoDialog', title, message)
  } catch {
    /* nothing more to tell the user */
  }
}
