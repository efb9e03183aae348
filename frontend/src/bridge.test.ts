import { afterEach, describe, expect, it, vi } from 'vitest'
import { browserTransport, call, isLibraryWindow, setDialogHost, setTransport, startFace, tokenFromHash } from './bridge'

afterEach(() => {
  vi.unstubAllGlobals()
  setDialogHost(null)
  setTransport(null)
})

describe('browser transport', () => {
  it('posts positional arguments with the token and returns the JSON result', async () => {
    location.hash = '#token=abc123'
    const fetchMock = vi.fn(async () => new Response('{"items":[],"total":0}', { status: 200 }))
    vi.stubGlobal('fetch', fetchMock)
    setTransport(browserTransport())
    expect(await call('ListItems', 1, 0, 200, false)).toEqual({ items: [], total: 0 })
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toBe('/api/call/ListItems')
    expect(init.body).toBe('[1,0,200,false]')
    expect((init.headers as Record<string, string>)['X-Hamlo-Token']).toBe('abc123')
  })

  it('rejects with the backend error text unchanged', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"error":"不能删除收件箱"}', { status: 500 })))
    setTransport(browserTransport())
    await expect(call('DeleteNode', 1)).rejects.toThrow('不能删除收件箱')
  })

  it('answers the two dialogs in the page', async () => {
    const fetchMock = vi.fn()
    vi.stubGlobal('fetch', fetchMock)
    setTransport(browserTransport())
    setDialogHost({ confirm: async (t, m) => t === '删除节点' && m === 'x', inform: async () => {} })
    expect(await call('ConfirmDialog', '删除节点', 'x')).toBe(true)
    await call('InfoDialog', 'a', 'b')
    expect(fetchMock).not.toHaveBeenCalled()
  })

  it('reads the token and the library window mark from the fragment', () => {
    expect(tokenFromHash('#token=f00d')).toBe('f00d')
    expect(tokenFromHash('#token=f00d&window=library')).toBe('f00d')
    expect(tokenFromHash('')).toBe('')
    expect(isLibraryWindow('#token=f00d&window=library')).toBe(true)
    expect(isLibraryWindow('#window=library&token=f00d')).toBe(true)
    expect(isLibraryWindow('#token=f00d')).toBe(false)
    expect(isLibraryWindow('#token=f00d&window=bar')).toBe(false)
  })

  it('starts a plain browser tab on the library, the desktop and window=bar on the bar', () => {
    expect(startFace('browser', '#token=f00d')).toBe('tab')
    expect(startFace('browser', '#token=f00d&window=library')).toBe('library')
    expect(startFace('browser', '#token=f00d&window=bar')).toBe('bar')
    expect(startFace('desktop', '')).toBe('bar')
    expect(startFace('test', '#token=f00d')).toBe('bar')
  })
})
