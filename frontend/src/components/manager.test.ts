import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { fakeBackend } from '../testing/fakeBackend'
import ManagerView from './ManagerView.vue'
import SearchView from './SearchView.vue'

const stubs = { FolderTree: true, ItemList: true, ItemDetail: true, NewItemForm: true, TaskView: true, SettingsPanel: true }

describe('ManagerView', () => {
  it('opens a search hit in its folder with a blank label, closing the new-item form', async () => {
    fakeBackend({ GetItem: () => ({ id: 5, nodeId: 3, taskStatus: '' }) })
    const w = mount(ManagerView, { global: { stubs } })
    w.findComponent({ name: 'ItemList' }).vm.$emit('create')
    await flushPromises()
    expect(w.findComponent({ name: 'NewItemForm' }).exists()).toBe(true)
    w.findComponent(SearchView).vm.$emit('open', 5)
    await flushPromises()
    expect(w.findComponent({ name: 'NewItemForm' }).exists()).toBe(false)
    expect(w.findComponent({ name: 'ItemDetail' }).props('itemId')).toBe(5)
    expect(w.findComponent({ name: 'ItemList' }).props('nodeId')).toBe(3)
    expect(w.get('[data-testid=folder-label]').text()).toBe('')
    w.unmount()
  })

  it('opens a task hit in the task view; keeps the search view across tabs', async () => {
    fakeBackend({ GetItem: () => ({ id: 6, nodeId: 1, taskStatus: 'open' }) })
    const w = mount(ManagerView, { global: { stubs } })
    const search = w.findComponent(SearchView)
    search.vm.$emit('open', 6)
    await flushPromises()
    expect(w.findComponent({ name: 'TaskView' }).props('focus')).toBe(6)
    expect(w.findComponent(SearchView).vm.$.uid).toBe(search.vm.$.uid)
    w.unmount()
  })

  it('refreshes on item-saved and extract-done', async () => {
    const b = fakeBackend({})
    const w = mount(ManagerView, { global: { stubs } })
    const key = () => w.findComponent({ name: 'ItemList' }).props('refreshKey')
    const k0 = key()
    b.emit('item-saved', { ids: [1] })
    b.emit('extract-done', { itemId: 1, success: true, error: '' })
    await flushPromises()
    expect(key()).toBe(k0 + 2)
    w.unmount()
    b.emit('item-saved', { ids: [2] }) // no listener left behind to throw
  })

  it('goes back to the inbox with nothing open after a restore, its search asked again', async () => {
    const b = fakeBackend({
      GetItem: () => ({ id: 5, nodeId: 3, taskStatus: '' }),
      SearchItems: () => [],
    })
    const w = mount(ManagerView, { global: { stubs } })
    w.findComponent(SearchView).vm.$emit('open', 5)
    await flushPromises()
    await w.get('[data-testid=search-view] input').setValue('仓鼠')
    await w.get('[data-testid=search-view] input').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    const list = () => w.findComponent({ name: 'ItemList' })
    const k0 = list().props('refreshKey')
    b.emit('library-restored', {})
    await flushPromises()
    expect(w.findComponent({ name: 'ItemDetail' }).exists()).toBe(false)
    expect(list().props('nodeId')).toBe(1)
    expect(list().props('refreshKey')).toBe(k0 + 1)
    expect(w.get('[data-testid=folder-label]').text()).toBe('收件箱')
    expect(b.named('SearchItems')).toHaveLength(2)
    w.unmount()
  })
})
