; The Windows installer: per user (no administrator rights), into the user's
; programs folder, with a Start-menu entry, an uninstaller and its entry in
; the system's list of installed programs.
;
;   makensis -DVERSION=0.2.20 -DEXE=<velkaro.exe> -DLOADER=<WebView2Loader.dll>
;            -DOUTFILE=<setup.exe> installer/velkaro.nsi
;
; Modes: interactive by default; /P passive (progress only, no questions,
; closes by itself); /S silent (nothing shown). /UPDATE=<process id> (the
; updater's hand-over, with /P): waits for that process, the running app, to
; end, since Windows refuses to replace a running program, then installs and
; starts the new version. /D=<folder> (last on the command line) installs
; elsewhere.

!ifndef VERSION | EXE | LOADER | OUTFILE
  !error "VERSION, EXE, LOADER and OUTFILE must be defined"
!endif

!define PRODUCT "Velkaro"
!define IDENTIFIER "com.velkaro.app"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The WebView2 Runtime's client id, under which its installed version ("pv") is registered.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

!include "FileFunc.nsh"
!include "LogicLib.nsh"

; A 64-bit program gets a 64-bit installer.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

; The updater reads the file version before it runs an update's installer.
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "velkaro"
VIAddVersionKey "LegalCopyright" "velkaro"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

Var Passive
Var Update
; How long the hand-over waits for the app to end, in milliseconds.
!define UPDATE_WAIT_MS 60000

Page directory SkipInPassiveMode
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ; One installer at a time: a second hand-over must not write the same files.
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "Local\${IDENTIFIER}-installer") p .r1 ?e'
  Pop $2
  ${If} $2 == 183 ; ERROR_ALREADY_EXISTS
    SetErrorLevel 4
    Quit
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/UPDATE=" $Update
  ${IfNot} ${Errors}
    Call WaitForApp
  ${Else}
    StrCpy $Update ""
  ${EndIf}
FunctionEnd

; The app that handed over ends right after starting this installer. One
; that does not end within the bound is left running and nothing is touched.
Function WaitForApp
  ; SYNCHRONIZE: enough to wait on it.
  System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $Update) p .r3'
  ${If} $3 != 0
    System::Call 'kernel32::WaitForSingleObject(p r3, i ${UPDATE_WAIT_MS}) i .r4'
    System::Call 'kernel32::CloseHandle(p r3)'
    ${If} $4 != 0 ; not WAIT_OBJECT_0
      SetErrorLevel 3
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function SkipInPassiveMode
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; The runtime is installed per machine or per user; either registers its version.
Function CheckWebView2Runtime
  ; A 64-bit installer: the machine-wide entry is in the 32-bit view.
  SetRegView 32
  ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  SetRegView default
  ; An uninstalled runtime may leave its key with the version 0.0.0.0.
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  ${If} $0 == ""
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
    ${If} $0 == "0.0.0.0"
      StrCpy $0 ""
    ${EndIf}
  ${EndIf}
  ${If} $0 == ""
    DetailPrint "The Microsoft Edge WebView2 Runtime is not installed: ${PRODUCT} needs it to start."
    ${If} $Passive != 1
      MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nInstall the Evergreen WebView2 Runtime from Microsoft, then start ${PRODUCT}." /SD IDOK
    ${EndIf}
  ${Else}
    DetailPrint "Microsoft Edge WebView2 Runtime $0 found."
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  SetOutPath "$INSTDIR"
  File "/oname=velkaro.exe" "${EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\velkaro.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "velkaro"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velkaro.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  Call CheckWebView2Runtime

  ; The hand-over ends with the new version running in place of the old.
  ${If} $Update != ""
    Exec '"$INSTDIR\velkaro.exe"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Only what the installer put there: the app's own data stays.
Section "Uninstall"
  Delete "$INSTDIR\velkaro.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
