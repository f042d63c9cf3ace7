# name=path pairs of the embedded fonts (origins and licences in README.md).
set(_dejavu /usr/share/fonts/truetype/dejavu)
set(_roboto /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF)
set(KAVO_FONTS
    DejaVuSans.ttf=${_dejavu}/DejaVuSans.ttf
    DejaVuSans_Bold.ttf=${_dejavu}/DejaVuSans-Bold.ttf
    DejaVuSansMono.ttf=${_dejavu}/DejaVuSansMono.ttf
    DroidSansFallback.ttf=/usr/share/fonts-droid-fallback/truetype/DroidSansFallback.ttf
    Roboto_Black.ttf=${_roboto}/Roboto-Black.ttf
    Roboto_Bold.ttf=${_roboto}/Roboto-Bold.ttf
    Roboto_Italic.ttf=${_roboto}/Roboto-Italic.ttf
    Roboto_Medium.ttf=${_roboto}/Roboto-Medium.ttf
    Roboto_Regular.ttf=${_roboto}/Roboto-Regular.ttf
    forkawesome_webfont.ttf=/usr/share/fonts/truetype/fork-awesome/forkawesome-webfont.ttf
    MaterialIcons_Regular.ttf=/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf
    # Faces without a Debian package, served by DejaVu (which covers Latin, Greek,
    # Cyrillic and Hebrew) under the names the program asks for.
    DroidSans.ttf=${_dejavu}/DejaVuSans.ttf
    DroidSans_Bold.ttf=${_dejavu}/DejaVuSans-Bold.ttf
    alef_regular.ttf=${_dejavu}/DejaVuSans.ttf
    alef_bold.ttf=${_dejavu}/DejaVuSans-Bold.ttf
    RobotoMono_Regular.ttf=${_dejavu}/DejaVuSansMono.ttf
)
