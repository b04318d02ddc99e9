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
; starts the new version; when the install fails or the app does not end,
; it starts the installed program again. /D=<folder> (last on the command
; line) installs elsewhere.
;
; An app that still runs (its single-instance mutex exists) is asked to quit
; through its message window once the install itself begins (after the
; directory page, so cancelling there leaves it running), after a question
; in interactive mode, and waited for; one that does not end leaves
; everything as it was. A folder that cannot be written is refused first,
; with that reason.

!ifndef VERSION | EXE | LOADER | OUTFILE
  !error "VERSION, EXE, LOADER and OUTFILE must be defined"
!endif

!define PRODUCT "Velkaro"
!define IDENTIFIER "com.velkaro.app"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The running app's single-instance mutex, its message window and the
; message that window takes as a request to quit.
!define INSTANCE "${IDENTIFIER}-single-instance"
!define INSTANCE_MUTEX "Local\${INSTANCE}"
!define INSTANCE_WINDOW "${INSTANCE}-window"
!define INSTANCE_QUIT "${INSTANCE}-quit"
; Where updates put their installers, under the user's local application data.
!define UPDATES_FOLDER "${IDENTIFIER}\updates"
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
; Why the install did not complete, for the passive mode's message.
Var Failure
; How long the hand-over waits for the app to end, in milliseconds.
!define UPDATE_WAIT_MS 60000
; How long a running app that was asked to quit is given to end.
!define QUIT_WAIT_MS 15000
!define QUIT_POLLS 150 ; of 100 ms
; How long the uninstaller, run from its copy, waits for uninstall.exe, which
; started the copy, to end and free its file.
!define UNINSTALLER_POLLS 300 ; of 100 ms
!define SYNCHRONIZE 0x00100000
!define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
!define HWND_MESSAGE -3
; Exit codes besides NSIS's own (1 cancelled, 2 aborted).
!define EXIT_HANDOVER_TIMEOUT 3
!define EXIT_INSTALLER_RUNNING 4
!define EXIT_APP_STILL_RUNNING 5
!define EXIT_FILES_NOT_REPLACED 6
!define EXIT_FOLDER_NOT_WRITABLE 7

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
    SetErrorLevel ${EXIT_INSTALLER_RUNNING}
    Quit
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/UPDATE=" $Update
  ${If} ${Errors}
    StrCpy $Update ""
  ${Else}
    Call WaitForApp
  ${EndIf}
FunctionEnd

; Before anything is closed or written: a folder where no file can be made
; (no rights, or a file in its place) would fail the install with the
; wording of files in use.
Function CheckFolderWritable
  ClearErrors
  CreateDirectory "$INSTDIR"
  FileOpen $1 "$INSTDIR\velkaro-write-check.tmp" w
  ${If} ${Errors}
    StrCpy $Failure "${PRODUCT} cannot be installed in $INSTDIR: that folder cannot be written. Choose a folder of your own."
    DetailPrint "$Failure"
    ${If} $Update != ""
      Call StartInstalledAgain
    ${ElseIfNot} ${Silent}
      MessageBox MB_OK|MB_ICONSTOP "$Failure"
    ${EndIf}
    SetErrorLevel ${EXIT_FOLDER_NOT_WRITABLE}
    Quit
  ${EndIf}
  FileClose $1
  Delete "$INSTDIR\velkaro-write-check.tmp"
FunctionEnd

; The app that handed over ends right after starting this installer. Only
; this folder's program counts: a process id used again by another program
; belongs to an app that has already ended. One that does not end within the
; bound is left running, started again (which brings it forward) and
; nothing is touched.
Function WaitForApp
  System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}|${PROCESS_QUERY_LIMITED_INFORMATION}, i 0, i $Update) p .r3'
  ${If} $3 == 0
    Return
  ${EndIf}
  System::Call 'kernel32::QueryFullProcessImageNameW(p r3, i 0, w .r4, *i ${NSIS_MAX_STRLEN}) i .r5'
  ${If} $5 == 0
  ${OrIf} $4 != "$INSTDIR\velkaro.exe"
    System::Call 'kernel32::CloseHandle(p r3)'
    Return
  ${EndIf}
  System::Call 'kernel32::WaitForSingleObject(p r3, i ${UPDATE_WAIT_MS}) i .r4'
  System::Call 'kernel32::CloseHandle(p r3)'
  ${If} $4 != 0 ; not WAIT_OBJECT_0
    StrCpy $Failure "${PRODUCT} did not close for the update, so nothing was changed."
    Call StartInstalledAgain
    SetErrorLevel ${EXIT_HANDOVER_TIMEOUT}
    Quit
  ${EndIf}
FunctionEnd

; The hand-over did not end with a new version running: the installed
; program (the old one when nothing was replaced) starts again, and in
; passive mode the user is told why first.
Function StartInstalledAgain
  ${If} $Passive == 1
  ${AndIfNot} ${Silent}
    MessageBox MB_OK|MB_ICONEXCLAMATION "$Failure"
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\velkaro.exe"
    Exec '"$INSTDIR\velkaro.exe"'
  ${EndIf}
FunctionEnd

; Ends a running app through its own message window, as its quit command
; would, and waits for its process. Leaves $0 empty once no app runs, or the
; reason it could not be closed (already said, except in silent mode).
!macro CLOSE_RUNNING_APP un
Function ${un}CloseRunningApp
  StrCpy $0 ""
  System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${INSTANCE_MUTEX}") p .r1'
  ${If} $1 == 0
    Return
  ${EndIf}
  ${If} $Passive != 1
  ${AndIfNot} ${Silent}
    MessageBox MB_OKCANCEL|MB_ICONINFORMATION "${PRODUCT} is running and will be closed to continue." IDOK close
    System::Call 'kernel32::CloseHandle(p r1)'
    SetErrorLevel 1
    Quit
  ${EndIf}
  close:
  StrCpy $3 0
  System::Call 'user32::FindWindowExW(p ${HWND_MESSAGE}, p 0, w "${INSTANCE_WINDOW}", p 0) p .r2'
  ${If} $2 != 0
    System::Call 'user32::GetWindowThreadProcessId(p r2, *i .r4) i'
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r4) p .r3'
    System::Call 'user32::RegisterWindowMessageW(w "${INSTANCE_QUIT}") i .r5'
    System::Call 'user32::PostMessageW(p r2, i r5, p 0, p 0) i'
  ${EndIf}
  ${If} $3 != 0
    System::Call 'kernel32::WaitForSingleObject(p r3, i ${QUIT_WAIT_MS}) i .r4'
    System::Call 'kernel32::CloseHandle(p r3)'
  ${Else}
    ; No window to ask: perhaps one that is ending; its mutex tells.
    StrCpy $4 1
    ${For} $5 1 ${QUIT_POLLS}
      System::Call 'kernel32::CloseHandle(p r1)'
      System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${INSTANCE_MUTEX}") p .r1'
      ${If} $1 == 0
        StrCpy $4 0
        ${Break}
      ${EndIf}
      Sleep 100
    ${Next}
  ${EndIf}
  ${If} $1 != 0
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  ${If} $4 != 0 ; not WAIT_OBJECT_0
    StrCpy $0 "${PRODUCT} did not close, so nothing was changed. Quit ${PRODUCT} and try again."
    StrCpy $Failure $0
    ${IfNot} ${Silent}
    ${AndIf} $Update == ""
      MessageBox MB_OK|MB_ICONSTOP "$0"
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_APP ""
!insertmacro CLOSE_RUNNING_APP "un."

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
    ; Passive mode too: the app would not start, and nothing else would say why.
    MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nInstall the Evergreen WebView2 Runtime from Microsoft, then start ${PRODUCT}." /SD IDOK
  ${Else}
    DetailPrint "Microsoft Edge WebView2 Runtime $0 found."
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  Call CheckFolderWritable
  ; Only now, with the folder chosen and the install under way.
  Call CloseRunningApp
  ${If} $0 != ""
    ${If} $Update != ""
      Call StartInstalledAgain
    ${EndIf}
    SetErrorLevel ${EXIT_APP_STILL_RUNNING}
    Quit
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; A file that cannot be written fails the install instead of asking, and
  ; nothing records the new version over old files. The program goes last:
  ; while it is unchanged, the old version can still start.
  SetOverwrite try
  ClearErrors
  File "/oname=WebView2Loader.dll" "${LOADER}"
  IfErrors not_replaced
  File "/oname=velkaro.exe" "${EXE}"
  IfErrors not_replaced
  WriteUninstaller "$INSTDIR\uninstall.exe"
  IfErrors not_replaced replaced
  not_replaced:
    StrCpy $Failure "${PRODUCT} ${VERSION} could not be installed: its files in $INSTDIR could not be replaced."
    DetailPrint "$Failure"
    ${If} $Update != ""
      Call StartInstalledAgain
    ${ElseIfNot} ${Silent}
      MessageBox MB_OK|MB_ICONSTOP "$Failure"
    ${EndIf}
    SetErrorLevel ${EXIT_FILES_NOT_REPLACED}
    Quit
  replaced:

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\velkaro.exe"
  ; The same registration the app makes at every start, so that a sign-in
  ; link works before the first one.
  WriteRegStr HKCU "Software\Classes\velkaro" "" "URL:Velkaro"
  WriteRegStr HKCU "Software\Classes\velkaro" "URL Protocol" ""
  WriteRegStr HKCU "Software\Classes\velkaro\shell\open\command" "" '"$INSTDIR\velkaro.exe" "%1"'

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
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  StrCpy $Update ""
  Call un.CloseRunningApp
  ${If} $0 != ""
    SetErrorLevel ${EXIT_APP_STILL_RUNNING}
    Quit
  ${EndIf}
FunctionEnd

; Only what the installer and the app's own start-up put there (the scheme
; registration, the update installers): the app's own data stays.
Section "Uninstall"
  Delete "$INSTDIR\velkaro.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Classes\velkaro"
  RMDir /r "$LOCALAPPDATA\${UPDATES_FOLDER}"
  RMDir "$LOCALAPPDATA\${IDENTIFIER}"
  ; A running program's file cannot be deleted, and uninstall.exe may still
  ; be ending: it started this copy of itself just before.
  ${For} $0 1 ${UNINSTALLER_POLLS}
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
      ${Break}
    ${EndIf}
    Sleep 100
  ${Next}
  RMDir "$INSTDIR"
SectionEnd
