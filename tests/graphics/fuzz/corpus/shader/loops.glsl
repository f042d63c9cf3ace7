#define N 3
#for($i, 0, N)
float v$i;
#endfor
#include "copy.frag"
#include nope
void main() {}
