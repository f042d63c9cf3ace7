# name=path pairs of the embedded fonts (see README.md in this folder).
set(KAVO_FONTS
    DejaVuSans.ttf=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
    DejaVuSans_Bold.ttf=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
    DejaVuSansMono.ttf=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
)
