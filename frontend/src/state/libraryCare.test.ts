import { afterEach, describe, expect, it } from 'vitest'
import { setDialogHost } from '../bridge'
import { fakeBackend } from '../testing/fakeBackend'
import { backUp, care, restoreFromBackup } from './libraryCare'

const flush = () => new Promise((r) => setTimeout(r, 0))

// A RestoreLibrary that stays open until the test ends it.
function pendingRestore() {
  let finish!: (v: unknown) => void
  let fail!: (e: unknown) => void
  const promise = new Promise((res, rej) => ((finish = res), (fail = rej)))
  return { handler: () => promise, finish, fail }
}

afterEach(() => {
  care.job = ''
  care.progress = ''
  setDialogHost(null)
})

describe('从备份恢复', () => {
  it('chooses, asks, restores with progress and tells the outcome', async () => {
    const restore = pendingRestore()
    const b = fakeBackend({
      ChooseBackupFile: () => '/home/u/窖窖备份/窖窖备份-20261105-142351.zip',
      ConfirmDialog: () => true,
      RestoreLibrary: restore.handler,
    })
    const done = restoreFromBackup()
    await flush()
    const [question] = b.named('ConfirmDialog')
    expect(question.args[0]).toBe('从备份恢复')
    expect(question.args[1]).toContain('用备份「窖窖备份-20261105-142351.zip」替换整个资料库')
    expect(b.named('RestoreLibrary')[0].args).toEqual(['/home/u/窖窖备份/窖窖备份-20261105-142351.zip'])
    expect(care.job).toBe('restore')

    b.emit('restore-progress', { line: '正在校验备份（3 个条目，2 个文件）…' })
    expect(care.progress).toBe('正在校验备份（3 个条目，2 个文件）…')
    // Meanwhile neither a backup nor another restore starts.
    await backUp()
    await restoreFromBackup()
    expect(b.named('BackupLibrary')).toHaveLength(0)
    expect(b.named('ChooseBackupFile')).toHaveLength(1)

    restore.finish('恢复完成：3 个条目')
    await done
    expect(b.named('InfoDialog').map((c) => c.args)).toEqual([['从备份恢复', '恢复完成：3 个条目']])
    expect(care).toEqual({ job: '', progress: '' })
    b.emit('restore-progress', { line: '迟到的一行' })
    expect(care.progress).toBe('')
  })

  it('does nothing when the chooser is cancelled or the answer is no', async () => {
    const cancelled = fakeBackend({ ChooseBackupFile: () => '' })
    await restoreFromBackup()
    expect(cancelled.named('ConfirmDialog')).toHaveLength(0)

    const no = fakeBackend({ ChooseBackupFile: () => '/b.zip', ConfirmDialog: () => false })
    await restoreFromBackup()
    expect(no.named('ConfirmDialog')).toHaveLength(1)
    expect(no.named('RestoreLibrary')).toHaveLength(0)
    expect(care.job).toBe('')
  })

  it('shows a refusal as the backend says it', async () => {
    const b = fakeBackend({
      ChooseBackupFile: () => '/b.zip',
      ConfirmDialog: () => true,
      RestoreLibrary: () => {
        throw new Error('备份文件无法使用，资料库没有任何改动：不是完整的备份文件')
      },
    })
    await restoreFromBackup()
    expect(b.named('InfoDialog').map((c) => c.args)).toEqual([
      ['从备份恢复失败', '备份文件无法使用，资料库没有任何改动：不是完整的备份文件'],
    ])
    expect(care.job).toBe('')
  })

  it('takes the typed path in browser mode, where there is no chooser', async () => {
    const asked: string[] = []
    setDialogHost({ confirm: async (t) => (asked.push(t), true), inform: async (t, m) => void asked.push(`${t}|${m}`) })
    const b = fakeBackend({ RestoreLibrary: () => '恢复完成' }, { kind: 'browser' })
    await restoreFromBackup('   ')
    expect(b.named('RestoreLibrary')).toHaveLength(0)
    expect(asked[0]).toMatch(/^从备份恢复\|请先填写备份文件的完整路径/)

    await restoreFromBackup('  /home/u/b.zip ')
    expect(b.named('ChooseBackupFile')).toHaveLength(0)
    expect(b.named('RestoreLibrary')[0].args).toEqual(['/home/u/b.zip'])
    expect(asked.slice(1)).toEqual(['从备份恢复', '从备份恢复|恢复完成'])
  })
})
