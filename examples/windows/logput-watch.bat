@echo off
rem Starts a LOGPUT watch of the emulator's work folder beside the emulator:
rem each log vazoze finishes there goes to vuz izede's split logs at once.
rem
rem Put this file and logput.exe beside the emulator, set the folder of the
rem emulated drive C: and the emulator's program below. To start it when you
rem log on, put a shortcut to it into the Startup folder (Win+R, then
rem shell:startup), or make a task for it:
rem   schtasks /create /tn "LOGPUT watch" /sc onlogon /tr "D:\emu\logput-watch.bat"
rem
rem The watch runs in a window of its own, minimized: Ctrl-C there ends it
rem (a move it is in is taken back). Only one copy, move or watch runs in a
rem folder at a time; a second is refused.
setlocal
set "LOGPUT_DRIVE_C=D:\emu\hdd1"
set "AIR=C:\AIR"
cd /d "%LOGPUT_DRIVE_C%\WORK"
start "LOGPUT watch" /min "%~dp0logput.exe" --watch
rem The emulator; the watch goes on after it ends, until its window is closed.
start "" "%~dp0emulator.exe"
