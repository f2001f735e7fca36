@echo off
rem LOGPUT sample: edit the three lines below marked EDIT, then run this file.
rem It moves the logs vazoze left in its folder into vuz izede's split logs,
rem after a dry run has found nothing that would fail.

rem EDIT: the folder that is the emulator's drive C:
set "LOGPUT_DRIVE_C=D:\emu\hdd1"
rem EDIT: vuz izede's folder, where CRAFT.DAT lies, as DOS sees it
set "AIR=C:\AIR"
rem EDIT: the folder where vazoze leaves its logs
set "LOG_FOLDER=D:\emu\hdd1\WORK"

if not exist "%LOG_FOLDER%\" goto no_folder
cd /d "%LOG_FOLDER%"
"%~dp0logput.exe" --dry-run -m
if errorlevel 1 goto stopped
"%~dp0logput.exe" -m
goto end

:no_folder
echo There is no folder %LOG_FOLDER%: edit this file.
goto end

:stopped
echo Nothing was moved: the dry run above says why.

:end
pause
