# A stub web browser for the help tests: made the default application for
# HTML pages and web links in this profile, it writes each address it is
# asked to open to $tmp/opened.txt. Needs tmp, XDG_DATA_HOME and
# XDG_CONFIG_HOME set by the sourcing script.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat >"$tmp/stub-browser" <<STUB
#!/bin/sh
echo "\$1" >>"$tmp/opened.txt"
STUB
chmod +x "$tmp/stub-browser"
cat >"$XDG_DATA_HOME/applications/fenwire-stub-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Stub browser
Exec=$tmp/stub-browser %u
MimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/file;
DESKTOP
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<MIME
[Default Applications]
text/html=fenwire-stub-browser.desktop
x-scheme-handler/http=fenwire-stub-browser.desktop
x-scheme-handler/https=fenwire-stub-browser.desktop
x-scheme-handler/file=fenwire-stub-browser.desktop
MIME
export XDG_DATA_DIRS="$XDG_DATA_HOME:/usr/local/share:/usr/share"
