@echo off
rem archive the day
