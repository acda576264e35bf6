@echo off
rem prepare the order screen
