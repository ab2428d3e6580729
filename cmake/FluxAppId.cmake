# The application's reverse-DNS id: the AppStream id, the desktop file's name
# and the name the window gives the desktop (setDesktopFileName).
set(FLUX_APP_ID org.fluxmender.Fluxmender)
