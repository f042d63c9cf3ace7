// Encoder test, Shadertoy generator: the inputs fetched code may use, placed
// ahead of it. Only some shaders work: the inputs given as comments are not
// provided, so code that uses them does not compile.
in vec2 fragCoord;
layout(location = 0) out vec4 fragColor;

uniform vec3 iResolution;
uniform float iTime;
uniform float iTimeDelta;
uniform int iFrame;
uniform vec4 iMouse;
uniform sampler2D iChannel0;
// uniform float iChannelTime[4];
// uniform vec3 iChannelResolution[4];
// uniform vec4 iDate;
// uniform float iSampleRate;
