import { reactive } from 'vue'
import { call, errorText, on, transportKind } from '../bridge'
import { confirm, inform } from './ui'

// A backup or a restore under way, and the restore's latest progress line. Module state, so
// that the settings tab shows it again after a switch to another tab and back; one of the two
// at a time, as the backend allows.
export const care = reactive({ job: '' as '' | 'backup' | 'restore', progress: '' })

export async function backUp(): Promise<void> {
  if (care.job) return
  care.job = 'backup'
  try {
    const path = await call('BackupLibrary')
    await inform('备份', `备份完成：${path}`)
  } catch (e) {
    await inform('备份失败', errorText(e))
  } finally {
    care.job = ''
  }
}

// The file name at the end of a path, for the question.
function baseName(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? path
}

export function restoreQuestion(path: string): string {
  return (
    `用备份「${baseName(path)}」替换整个资料库？\n\n` +
    '现有的条目、附件、标签和任务都会换成备份里的内容，备份之后的改动不会保留。' +
    '恢复前会先校验备份，备份有损坏时资料库不会有任何改动。'
  )
}

// "从备份恢复…": the archive from the desktop's chooser, or in browser mode the path the user
// typed (a browser cannot tell the page where a chosen file lives); then the question, whose yes
// lets the backend replace the library; then the restore with its progress, and the outcome.
export async function restoreFromBackup(typedPath = ''): Promise<void> {
  if (care.job) return
  let path = typedPath.trim()
  if (transportKind() !== 'browser') {
    try {
      path = await call('ChooseBackupFile')
    } catch (e) {
      await inform('从备份恢复失败', errorText(e))
      return
    }
    if (!path) return // the chooser was cancelled
  } else if (!path) {
    await inform('从备份恢复', '请先填写备份文件的完整路径（“备份…”把备份存在主目录的“窖窖备份”文件夹里）')
    return
  }
  if (!(await confirm('从备份恢复', restoreQuestion(path)))) return

  care.job = 'restore'
  care.progress = '正在打开备份…'
  const off = on('restore-progress', (p: any) => {
    if (typeof p?.line === 'string') care.progress = p.line
  })
  try {
    const summary = await call('RestoreLibrary', path)
    await inform('从备份恢复', summary)
  } catch (e) {
    await inform('从备份恢复失败', errorText(e))
  } finally {
    off()
    care.job = ''
    care.progress = ''
  }
}
