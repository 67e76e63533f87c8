; The Windows installer: both programs, the connection diagram, the gateway
; firmware, the README and the licences, into Program Files for everyone or,
; without administrator rights, into the user's own programs folder; Start
; menu shortcuts for the window and for a Command Prompt in the install
; folder; an entry in Apps & features; corvalen-cli on the user's PATH when
; asked for. The uninstaller removes exactly what was installed, never the
; user's backups or dumps; while a program of ours runs from the folder it
; asks for it to be closed and removes nothing until it is (silently it
; removes nothing and ends with 2). A file it still cannot remove is
; removed when Windows restarts, and it says so instead of done (exit code
; 3010 when silent).
;
; makensis -DVERSION=1.1.0 -DSTAGE=folder -DOUTFILE=setup.exe -DICON=corvalen.ico
;          [-DSIGN="command %1"] corvalen.nsi
; Silent: setup.exe /S [/AllUsers | /CurrentUser] [/AddToPath] [/D=folder]
; (/D last, as NSIS takes it); the uninstaller: uninstall.exe /S.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
ManifestSupportedOS Win10

!define PRODUCT "Corvalen"
!define PUBLISHER "The Corvalen developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvalen"
!define ENVIRONMENT_KEY "Environment"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"

; Everyone's or the user's own, as the user's rights allow; the uninstaller
; finds which from the registry.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include LogicLib.nsh
!include WinMessages.nsh

!ifdef SIGN
  ; Each program that leaves this script is signed: the installer and its
  ; uninstaller.
  !finalize '${SIGN}'
  !uninstfinalize '${SIGN}'
!endif

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}, MIT licence"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\corvalen.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"

!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
; Done, or done but for what Windows removes when it restarts.
Var UnDoneTitle
Var UnDoneText
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "$UnDoneTitle"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "$UnDoneText"
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; What is installed, one list for the installer and the uninstaller.
!macro FILES action
  !insertmacro ${action} "corvalen.exe"
  !insertmacro ${action} "corvalen-cli.exe"
  !insertmacro ${action} "DS2430.jpg"
  !insertmacro ${action} "corvalen-gateway.hex"
  !insertmacro ${action} "README.txt"
  !insertmacro ${action} "LICENSE.txt"
  !insertmacro ${action} "THIRD-PARTY-LICENSES.txt"
!macroend
!macro INSTALL_FILE name
  File "${STAGE}\${name}"
!macroend
!macro REMOVE_FILE name
  Delete /REBOOTOK "$INSTDIR\${name}"
!macroend
; The programs that may be running from the folder.
!macro PROGRAMS action
  !insertmacro ${action} "corvalen.exe"
  !insertmacro ${action} "corvalen-cli.exe"
!macroend
; $R8 is set to the name of a program of ours that is running (a running
; program's file cannot be opened for writing), unless one was found already.
!macro FIND_RUNNING name
  ${If} $R8 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${name}"
    ClearErrors
    FileOpen $R7 "$INSTDIR\${name}" a
    ${If} ${Errors}
      StrCpy $R8 "${name}"
    ${Else}
      FileClose $R7
    ${EndIf}
  ${EndIf}
!macroend

; The names short enough for the Components list at every DPI; the
; descriptions beside it say the rest.
Section "Corvalen programs" SecPrograms
  SectionIn RO
  SetOutPath "$INSTDIR"
  !insertmacro FILES INSTALL_FILE
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Start menu: the window, and a Command Prompt in the install folder.
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\corvalen.exe" "" "$INSTDIR\corvalen.exe" 0
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} command line.lnk" "$SYSDIR\cmd.exe" \
      '/k "cd /d "$INSTDIR" && corvalen-cli --version && echo Type corvalen-cli --help for its commands."' \
      "$INSTDIR\corvalen-cli.exe" 0

  ; Apps & features.
  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $0 "HKLM"
  ${Else}
    StrCpy $0 "HKCU"
  ${EndIf}
  ${If} $0 == "HKLM"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvalen.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /AllUsers'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /AllUsers /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${Else}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvalen.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /CurrentUser'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /CurrentUser /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${EndIf}
SectionEnd

Section /o "corvalen-cli on PATH" SecPath
  ; The user's own PATH, appended to: a Command Prompt opened after this
  ; finds corvalen-cli anywhere.
  ReadRegStr $1 HKCU "${ENVIRONMENT_KEY}" "Path"
  ${If} $1 == ""
    StrCpy $1 "$INSTDIR"
  ${Else}
    StrCpy $1 "$1;$INSTDIR"
  ${EndIf}
  WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" "$1"
  ${If} $MultiUser.InstallMode == "AllUsers"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
  ${Else}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "AddedToPath" 1
  ${EndIf}
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
SectionEnd

; The size Apps & features shows, once everything is in place.
Section "-Size"
  ${GetSize} "$INSTDIR" "/S=0K" $2 $3 $4
  IntFmt $2 "0x%08X" $2
  ${If} $MultiUser.InstallMode == "AllUsers"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$2"
  ${Else}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$2"
  ${EndIf}
SectionEnd

LangString DESC_Programs ${LANG_ENGLISH} "The window (corvalen.exe) and the command line (corvalen-cli.exe), the connection diagram, the gateway firmware and the README."
LangString DESC_Path ${LANG_ENGLISH} "Adds the install folder to your PATH: corvalen-cli can then be typed in any Command Prompt or PowerShell, in any folder."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPrograms} $(DESC_Programs)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} $(DESC_Path)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  !insertmacro MULTIUSER_INIT
  ; /AddToPath on the command line chooses the PATH for a silent install.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AddToPath" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecPath} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Uninstall"
  StrCpy $UnDoneTitle "$(MUI_UNTEXT_FINISH_TITLE)"
  StrCpy $UnDoneText "$(MUI_UNTEXT_FINISH_SUBTITLE)"
  ; Nothing is touched while Corvalen runs: asked to close it, the user
  ; retries or leaves Corvalen installed as it was.
  ${Do}
    StrCpy $R8 ""
    !insertmacro PROGRAMS FIND_RUNNING
    ${If} $R8 == ""
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "$R8 is running from $INSTDIR.$\r$\n$\r$\nClose Corvalen (every window and command line of it), then choose Retry. Cancel leaves Corvalen installed." \
        /SD IDCANCEL IDRETRY retry
    DetailPrint "$R8 is running: nothing was removed."
    SetErrorLevel 2
    Abort
    retry:
  ${Loop}

  ${If} $MultiUser.InstallMode == "AllUsers"
    ReadRegDWORD $5 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${Else}
    ReadRegDWORD $5 HKCU "${UNINSTALL_KEY}" "AddedToPath"
  ${EndIf}
  ${If} $5 == 1
    ; Our folder out of the user's PATH, wherever it stands in it.
    ReadRegStr $1 HKCU "${ENVIRONMENT_KEY}" "Path"
    ${If} $1 == "$INSTDIR"
      DeleteRegValue HKCU "${ENVIRONMENT_KEY}" "Path"
    ${Else}
      ${un.WordReplace} "$1" ";$INSTDIR" "" "+" $1
      ${un.WordReplace} "$1" "$INSTDIR;" "" "+" $1
      WriteRegExpandStr HKCU "${ENVIRONMENT_KEY}" "Path" "$1"
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
  ${EndIf}

  ; What was installed, by name: the folder goes only when nothing else is
  ; left in it (a dump a user saved there stays, and so does the folder).
  !insertmacro FILES REMOVE_FILE
  Delete /REBOOTOK "$INSTDIR\uninstall.exe"
  ${If} ${RebootFlag}
    RMDir /REBOOTOK "$INSTDIR"  ; after the files Windows removes first
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} command line.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  ${If} $MultiUser.InstallMode == "AllUsers"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${Else}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ; What a per-user install was the first to make, when nothing else uses it.
    DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
    RMDir "$LOCALAPPDATA\Programs"
  ${EndIf}

  ${If} ${RebootFlag}
    StrCpy $UnDoneTitle "Restart needed"
    StrCpy $UnDoneText "Windows removes the rest of Corvalen when it restarts."
    DetailPrint "A file in $INSTDIR was in use: Windows removes it when it restarts."
    SetErrorLevel 3010
  ${EndIf}
SectionEnd
