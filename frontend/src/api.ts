// Generated from the backend's operation table (src/app/operations.cpp) by
// `./dev page-api`; a test keeps it in step. Do not edit.
import type { Attachment, Contact, Item, ItemListPage, Node, SearchHit, SkinInfo, Tag, TaskEvent } from './types'

export interface Operations {
  AddAttachments: { args: [itemID: number, paths: string[]]; result: Attachment[] }
  ApplyOxidePath: { args: [path: string]; result: null }
  ApplySkin: { args: [skinID: string]; result: null }
  BackupLibrary: { args: []; result: string }
  ChooseAttachments: { args: [itemID: number]; result: Attachment[] }
  ChooseBackupFile: { args: []; result: string }
  CollapseWindow: { args: []; result: null }
  CompleteTask: { args: [itemID: number]; result: number }
  ConfirmDialog: { args: [title: string, message: string]; result: boolean }
  CreateItem: { args: [sender: string, msgTime: string, content: string, nodeID: number, tags: string[], note: string]; result: number }
  CreateNode: { args: [parentID: number, name: string]; result: number }
  DeleteAttachment: { args: [id: number]; result: null }
  DeleteItem: { args: [itemID: number]; result: null }
  DeleteNode: { args: [id: number]; result: null }
  ExpandWindow: { args: []; result: null }
  GetAutostart: { args: []; result: boolean }
  GetImageText: { args: [itemID: number]; result: string }
  GetItem: { args: [id: number]; result: Item }
  GetSetting: { args: [key: string]; result: string }
  GetStorageRoot: { args: []; result: string }
  GetTaskEvents: { args: [itemID: number]; result: TaskEvent[] }
  GetThumbnails: { args: [itemIDs: number[], size: string]; result: string[] }
  GetVersion: { args: []; result: string }
  InfoDialog: { args: [title: string, message: string]; result: null }
  ListAttachments: { args: [itemID: number]; result: Attachment[] }
  ListContacts: { args: []; result: Contact[] }
  ListItems: { args: [nodeID: number, page: number, size: number, includeTasks: boolean, sortKey?: string, sortDir?: string]; result: ItemListPage }
  ListNodes: { args: []; result: Node[] }
  ListSkins: { args: []; result: SkinInfo[] }
  ListTags: { args: []; result: Tag[] }
  ListTasks: { args: [filter: string]; result: Item[] }
  MarkAsTask: { args: [itemID: number, dueAt: string, priority: string, category: string, groupName: string, schedule: string, recurrenceMode: string]; result: null }
  MediaJobsLeft: { args: []; result: number }
  MoveItem: { args: [itemID: number, nodeID: number]; result: null }
  MoveItems: { args: [itemIDs: number[], nodeID: number]; result: null }
  MoveNodeOrder: { args: [id: number, delta: number]; result: null }
  OpenAttachment: { args: [id: number]; result: null }
  OpenStoredFile: { args: [itemID: number]; result: null }
  PasteClipboard: { args: []; result: number[] }
  Ping: { args: []; result: string }
  RebuildIndex: { args: []; result: number }
  RenameNode: { args: [id: number, name: string]; result: null }
  RestoreLibrary: { args: [archive: string]; result: string }
  RetryExtract: { args: [itemID: number]; result: null }
  SaveDroppedPaths: { args: [paths: string[]]; result: number[] | null }
  SaveItemEdit: { args: [itemID: number, sender: string, msgTime: string, title: string, content: string, note: string, tags: string[]]; result: null }
  SavePastedText: { args: [text: string]; result: number[] | null }
  SaveTaskFields: { args: [itemID: number, dueAt: string, priority: string, category: string, groupName: string, transferredTo: string, schedule: string, recurrenceMode: string]; result: null }
  SearchItems: { args: [query: string, kind: string, nodeID: number, dateFrom: string, dateTo: string, limit: number]; result: SearchHit[] }
  SetAutostart: { args: [on: boolean]; result: null }
  SetItemMeta: { args: [itemID: number, sender: string, msgTime: string, title: string, nodeID: number]; result: null }
  SetItemTags: { args: [itemID: number, tags: string[]]; result: null }
  SetSetting: { args: [key: string, value: string]; result: null }
  SuggestTaskValues: { args: [field: string]; result: string[] }
  UndoCompleteTask: { args: [itemID: number]; result: null }
  UnmarkTask: { args: [itemID: number]; result: null }
}
