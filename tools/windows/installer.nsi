; The Windows installer: a per-user install of 窖窖 that needs no administrator.
;
;   makensis -DSTAGE=<folder> -DVERSION=<x.y.z> [-DOUTFILE=<file>] tools/windows/installer.nsi
;
; STAGE holds the program folder as it is to be installed (hamlo.exe, office-oxide.exe,
; tzdata\ ...); tools/windows/installer.sh lays it out from a build. The program goes to
; %LOCALAPPDATA%\Programs\hamlo, with a Start-menu entry and an entry among the installed
; programs, all under the current user. The user's library (%USERPROFILE%\.hamlo) is never
; touched: uninstalling removes the program folder, the entry and the shortcut only.
; /S installs or uninstalls silently.

!ifndef STAGE
  !error "STAGE (the staged program folder) must be defined with -DSTAGE=..."
!endif
!ifndef VERSION
  !error "VERSION (x.y.z) must be defined with -DVERSION=..."
!endif
!ifndef OUTFILE
  !define OUTFILE "hamlo-setup-${VERSION}.exe"
!endif

Unicode true
; The program is 64-bit; so is the installer.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestSupportedOS Win10
ManifestDPIAware true
; A file that cannot be written (the program still running) stops the install instead of
; leaving a mix of two versions behind.
AllowSkipFiles off

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\hamlo"
!define SHORTCUT "$SMPROGRAMS\窖窖.lnk"

Name "窖窖"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\hamlo"
; An earlier install elsewhere (/D=) is updated where it is.
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "窖窖 ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "窖窖"
VIAddVersionKey /LANG=2052 "FileDescription" "窖窖 安装程序"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "© 窖窖"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${__FILEDIR__}/hamlo.ico"
!define MUI_UNICON "${__FILEDIR__}/hamlo.ico"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "将为当前用户安装窖窖 ${VERSION}，不需要管理员权限。$\r$\n$\r$\n安装位置：$INSTDIR$\r$\n$\r$\n你的资料库保存在 $PROFILE\.hamlo，安装和卸载都不会改动它。"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\hamlo.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动窖窖"
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "将从这台电脑上删除窖窖程序（$INSTDIR）。$\r$\n你的资料库（$PROFILE\.hamlo）会保留，不会被删除。"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

; Deleting the program first tells whether it is still running: Windows keeps a running
; program's file. Used by the installer and the uninstaller alike.
!macro STOP_IF_RUNNING
  ${If} ${FileExists} "$INSTDIR\hamlo.exe"
    ClearErrors
    Delete "$INSTDIR\hamlo.exe"
    ${If} ${FileExists} "$INSTDIR\hamlo.exe"
      MessageBox MB_ICONSTOP|MB_OK "窖窖正在运行，请先退出窖窖再继续。" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
!macroend

Function .onInit
  ; The folder is removed whole at uninstall, so it must be ours: new, empty, or holding an
  ; earlier install. Never the library's folder or one inside it.
  StrLen $0 "$PROFILE\.hamlo\"
  StrCpy $1 "$INSTDIR\" $0
  ${If} $1 == "$PROFILE\.hamlo\"
    MessageBox MB_ICONSTOP|MB_OK "不能安装到资料库文件夹中：$INSTDIR" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    ${DirState} "$INSTDIR" $0
    ${If} $0 == 1
      MessageBox MB_ICONSTOP|MB_OK "安装文件夹不是空的，也不是窖窖以前的安装：$INSTDIR$\r$\n请选择一个新的文件夹。" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "窖窖"
  !insertmacro STOP_IF_RUNNING
  ; An update replaces the whole folder: nothing of the old version is left beside the new.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    RMDir /r "$INSTDIR"
  ${EndIf}
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\hamlo.exe" "" "$INSTDIR\hamlo.exe" 0 SW_SHOWNORMAL "" "窖窖：收集和整理你想留下的东西"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "窖窖"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "窖窖"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\hamlo.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  !insertmacro STOP_IF_RUNNING
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINST_KEY}"
  ; $INSTDIR is the folder this uninstaller was installed into, which the installer made sure
  ; was the program's own.
  RMDir /r "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\*.*"
    MessageBox MB_ICONEXCLAMATION|MB_OK "有些文件没能删除，请手动删除文件夹：$INSTDIR" /SD IDOK
    SetErrorLevel 2
  ${EndIf}
SectionEnd
