; The Windows installer of Nalvex (makensis, run by scripts/package-windows).
; Defines from the command line: VERSION, STAGE (the folder of the files to
; install), FILES (an include of their File lines), REMOVE (an include of the
; uninstaller's Delete/RMDir lines for exactly those files), OUTFILE.
; The uninstaller removes what was installed and nothing else: the user's
; data (%LOCALAPPDATA%\Nalvex, or a data.mdb a portable install keeps in the
; program folder) stays.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "x64.nsh"

Name "Nalvex ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Nalvex"
InstallDirRegKey HKLM "Software\Nalvex" "InstallDir"
BrandingText "Nalvex ${VERSION}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Nalvex"
!define MENU "$SMPROGRAMS\Nalvex"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\nalvex.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Nalvex"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "${MENU}"
  CreateShortcut "${MENU}\Nalvex 企业名录采集.lnk" "$INSTDIR\nalvex.exe"
  CreateShortcut "${MENU}\示例名录（试用）.lnk" "$INSTDIR\nalvex-sample-directory.exe" "--port 8080"
  CreateShortcut "${MENU}\卸载 Nalvex.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "Software\Nalvex" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Nalvex 企业名录采集"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Nalvex"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\nalvex.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  !include "${REMOVE}"
  Delete "$INSTDIR\uninstall.exe"
  ; Empty folders only: a folder that still holds the user's files stays.
  RMDir "$INSTDIR"

  Delete "${MENU}\Nalvex 企业名录采集.lnk"
  Delete "${MENU}\示例名录（试用）.lnk"
  Delete "${MENU}\卸载 Nalvex.lnk"
  RMDir "${MENU}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Nalvex"
SectionEnd
