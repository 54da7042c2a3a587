#!/usr/bin/env bash
# Installs the mpv playback kernel with Homebrew on Linux, in this terminal window.
# Without Homebrew it only opens Homebrew's installation page: it installs no Homebrew and never
# asks for an administrator password.
set -u

brew_bin=""
for candidate in "$(command -v brew 2>/dev/null)" /home/linuxbrew/.linuxbrew/bin/brew "$HOME/.linuxbrew/bin/brew"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then brew_bin="$candidate"; break; fi
done

if [ -z "$brew_bin" ]; then
    echo "没有找到 Homebrew。正在打开官方安装说明页面；本脚本不会自动安装 Homebrew。"
    xdg-open "https://docs.brew.sh/Homebrew-on-Linux" >/dev/null 2>&1 || echo "请在浏览器中打开 https://docs.brew.sh/Homebrew-on-Linux"
    read -r -p "按回车键关闭窗口。" _
    exit 0
fi

echo "正在通过 Homebrew 安装 mpv（需要联网下载 mpv 及其依赖）……"
if "$brew_bin" install mpv; then
    echo "安装完成。Helper 会在几秒内重新检测播放内核，无需重启。"
else
    echo "安装没有完成，请查看上面的输出。"
fi
read -r -p "按回车键关闭窗口。" _
