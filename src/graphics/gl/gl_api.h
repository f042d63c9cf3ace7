#pragma once
// The one place that includes the generated OpenGL 4.5 core loader. Every GL
// call of the program goes through these function pointers, filled once by
// kavo_graphics_init (the pointers are process-wide and valid in every
// context of the share group).
#include <glad/gl.h>
