#!/usr/bin/env bash
# Previews, then (only after the user types CLEAN) removes the Homebrew download caches and old
# versions of mpv and its installed dependencies. It never uninstalls the current mpv, never runs
# a global autoremove, and never touches songs, video libraries or personal mpv settings.
set -u

brew_bin=""
for candidate in "$(command -v brew 2>/dev/null)" /home/linuxbrew/.linuxbrew/bin/brew "$HOME/.linuxbrew/bin/brew"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then brew_bin="$candidate"; break; fi
done
if [ -z "$brew_bin" ]; then
    echo "没有找到 Homebrew，无需清理。"
    read -r -p "按回车键关闭窗口。" _
    exit 0
fi

formulae=(mpv)
while IFS= read -r dependency; do
    [ -n "$dependency" ] && formulae+=("$dependency")
done < <("$brew_bin" deps --installed mpv 2>/dev/null)

echo "预览：以下下载缓存和旧版本可以清理（尚未删除任何内容）："
"$brew_bin" cleanup --dry-run "${formulae[@]}"
echo
read -r -p "输入 CLEAN 并回车开始清理，直接回车则取消：" answer
if [ "$answer" = "CLEAN" ]; then
    "$brew_bin" cleanup "${formulae[@]}"
    echo "清理完成。"
else
    echo "已取消，没有删除任何内容。"
fi
read -r -p "按回车键关闭窗口。" _
