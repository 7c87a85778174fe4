; Varelo's Windows installer, built by scripts/windows from the packaged folder:
;   makensis -DOUT=<build-windows> -DVERSION=<x.y.z> installer.nsi
; Installs into Program Files with a Start-menu entry and an uninstaller; /S installs silently.
; c:\bkp (sys.txt, varelo.ini) is the store's and is never written nor removed, on install,
; upgrade or uninstall; the uninstaller removes only the files it installed.
Unicode true
; A 64-bit installer for a 64-bit program: Program Files and the registry without redirection.
Target amd64-unicode
SetCompressor /SOLID lzma
!include MUI2.nsh

Name "Varelo"
OutFile "${OUT}\varelo-setup.exe"
InstallDir "$PROGRAMFILES64\Varelo"
InstallDirRegKey HKLM "Software\Varelo" "InstallDir"
RequestExecutionLevel admin
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1046 "ProductName" "Varelo"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do Varelo"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "Varelo"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Varelo"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

Section "Varelo"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  !include "${OUT}\installer-files.nsh"
  WriteUninstaller "$INSTDIR\desinstalar.exe"
  CreateDirectory "$SMPROGRAMS\Varelo"
  CreateShortcut "$SMPROGRAMS\Varelo\Varelo.lnk" "$INSTDIR\varelo.exe"
  WriteRegStr HKLM "Software\Varelo" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Varelo"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\varelo.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Varelo\Varelo.lnk"
  RMDir "$SMPROGRAMS\Varelo"
  !include "${OUT}\uninstaller-files.nsh"
  Delete "$INSTDIR\desinstalar.exe"
  ; Only when empty: a sys.txt or varelo.ini the store put beside the program stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Varelo"
SectionEnd
