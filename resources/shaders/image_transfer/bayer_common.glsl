// Bayer mosaic classification. Pattern (BAYER_PATTERN_TYPE): 0 "R G / G B",
// 1 "B G / G R", 2 "G B / R G". red_offset is where red sits in a 2 x 2 cell.
ivec2 bayer_red_offset() {
#if defined(BAYER_PATTERN_TYPE) && BAYER_PATTERN_TYPE == 1
    return ivec2(1, 1);
#elif defined(BAYER_PATTERN_TYPE) && BAYER_PATTERN_TYPE == 2
    return ivec2(0, 1);
#else
    return ivec2(0, 0);
#endif
}
// 0 red, 1 blue, 2 green in a red row, 3 green in a blue row.
int bayer_site(ivec2 p) {
    ivec2 r = bayer_red_offset();
    bool redColumn = (p.x & 1) == r.x;
    bool redRow = (p.y & 1) == r.y;
    if (redRow && redColumn) return 0;
    if (!redRow && !redColumn) return 1;
    return redRow ? 2 : 3;
}
