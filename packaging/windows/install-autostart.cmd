@echo off
rem Makes the Task Scheduler task "Kelvad" that starts the Kelvad.exe beside this file whenever
rem this user logs on, in this user's session and only while this user is logged on: Kelvad is
rem a window program and needs the desktop. Running it again replaces the task, so it also
rem points the task at a moved folder.
rem
rem   install-autostart.cmd [/nopause]
rem
rem It also registers "Kelvad" as a source of the Application event log, where Kelvad writes
rem the lines that need a person. That needs administrator rights; without them Kelvad still
rem writes there (Event Viewer shows the text with a note), so a refusal is only reported.
rem
rem Exit code 0: the task is made; 1: schtasks refused it; 2: no Kelvad.exe beside this file.
setlocal EnableExtensions DisableDelayedExpansion
set "TASK=Kelvad"
set "PROGRAM=%~dp0Kelvad.exe"
set "RUN_AS=%USERNAME%"
if defined USERDOMAIN set "RUN_AS=%USERDOMAIN%\%USERNAME%"
set "RC=0"
set "EVENT_SOURCE=HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Kelvad"

if exist "%PROGRAM%" goto program_found
echo install-autostart: "%PROGRAM%" does not exist.
echo Keep install-autostart.cmd in the folder of Kelvad.exe and run it from there.
set "RC=2"
goto end

:program_found
schtasks /Query /TN "%TASK%" >nul 2>&1
if errorlevel 1 goto create
echo install-autostart: the task "%TASK%" exists already; it is replaced.

:create
rem The task gets the program path in quotes ("\"...\"" keeps its blanks). The path and user
rem come in by delayed expansion, after cmd has split the line: a folder name with "&", "^"
rem or ")" then passes unchanged. Everywhere else delayed expansion stays off, or a "!" in
rem the folder name would be lost.
setlocal EnableDelayedExpansion
schtasks /Create /TN "%TASK%" /TR "\"!PROGRAM!\"" /SC ONLOGON /RU "!RUN_AS!" /IT /F
if errorlevel 1 (endlocal & goto create_failed)
endlocal
echo install-autostart: made the task "%TASK%": it starts "%PROGRAM%"
echo when "%RUN_AS%" logs on, and only while that user is logged on.
call :register_event_source
echo Check the configuration now with:  "%PROGRAM%" --check
goto end

:create_failed
set "RC=1"
echo install-autostart: schtasks could not make the task "%TASK%" - see its message above.
echo A task that starts at log on may need administrator rights: right-click
echo install-autostart.cmd, "Run as administrator", while logged on as "%RUN_AS%".

:end
call :pause_when_double_clicked %1
exit /b %RC%

rem The system's own message file shows the text of any event id from 1 to 1000 as it is.
:register_event_source
reg add "%EVENT_SOURCE%" /v EventMessageFile /t REG_EXPAND_SZ /d "%%SystemRoot%%\System32\EventCreate.exe" /f >nul 2>&1
if errorlevel 1 goto event_source_refused
reg add "%EVENT_SOURCE%" /v TypesSupported /t REG_DWORD /d 7 /f >nul 2>&1
if errorlevel 1 goto event_source_refused
echo install-autostart: registered the event source "Kelvad" (Windows Logs, Application).
exit /b 0
:event_source_refused
echo install-autostart: the event source "Kelvad" could not be registered: that needs
echo administrator rights. Kelvad writes to the event log all the same; to show its lines
echo without a note, run install-autostart.cmd once more with "Run as administrator".
exit /b 0

rem Started from Explorer, the window would close before the message can be read.
:pause_when_double_clicked
if /i "%~1"=="/nopause" exit /b 0
for %%a in (%cmdcmdline%) do if /i "%%~a"=="/c" (
  pause
  exit /b 0
)
exit /b 0
