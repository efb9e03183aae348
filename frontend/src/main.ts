import { createApp } from 'vue'
import 'lxgw-wenkai-webfont/lxgwwenkai-regular.css'
import './styles/tokens.css'
import './styles/base.css'
import App from './App.vue'
import { installDragRegions, setDialogHost, transportKind } from './bridge'
import { pageDialogHost } from './state/dialogs'

if (transportKind() === 'browser') setDialogHost(pageDialogHost)
installDragRegions()
createApp(App).mount('#app')
