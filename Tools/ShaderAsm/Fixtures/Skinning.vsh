; Four-bone skinning with one directional light (the device tests' reference program).
vs_2_0
dcl_position v0
dcl_blendweight v1
dcl_blendindices v2
dcl_normal v3
mul r1, v2, c5.x          ; bone indices * 3 rows
mova a0.x, r1.x
dp4 r2.x, v0, c[a0.x + 10]
dp3 r4.x, v3, c[a0.x + 10]
dp4 r2.y, v0, c[a0.x + 11]
dp3 r4.y, v3, c[a0.x + 11]
dp4 r2.z, v0, c[a0.x + 12]
dp3 r4.z, v3, c[a0.x + 12]
mul r3.xyz, r2, v1.x
mul r5.xyz, r4, v1.x
mova a0.x, r1.y
dp4 r2.x, v0, c[a0.x + 10]
dp3 r4.x, v3, c[a0.x + 10]
dp4 r2.y, v0, c[a0.x + 11]
dp3 r4.y, v3, c[a0.x + 11]
dp4 r2.z, v0, c[a0.x + 12]
dp3 r4.z, v3, c[a0.x + 12]
mad r3.xyz, r2, v1.y, r3
mad r5.xyz, r4, v1.y, r5
mova a0.x, r1.z
dp4 r2.x, v0, c[a0.x + 10]
dp3 r4.x, v3, c[a0.x + 10]
dp4 r2.y, v0, c[a0.x + 11]
dp3 r4.y, v3, c[a0.x + 11]
dp4 r2.z, v0, c[a0.x + 12]
dp3 r4.z, v3, c[a0.x + 12]
mad r3.xyz, r2, v1.z, r3
mad r5.xyz, r4, v1.z, r5
mova a0.x, r1.w
dp4 r2.x, v0, c[a0.x + 10]
dp3 r4.x, v3, c[a0.x + 10]
dp4 r2.y, v0, c[a0.x + 11]
dp3 r4.y, v3, c[a0.x + 11]
dp4 r2.z, v0, c[a0.x + 12]
dp3 r4.z, v3, c[a0.x + 12]
mad r3.xyz, r2, v1.w, r3
mad r5.xyz, r4, v1.w, r5
mov r3.w, c5.w
dp4 oPos.x, r3, c0
dp4 oPos.y, r3, c1
dp4 oPos.z, r3, c2
dp4 oPos.w, r3, c3
dp3 r6.x, r5, r5
rsq r6.x, r6.x
mul r5.xyz, r5, r6.x
dp3 r7.x, r5, c4
max r7.x, r7.x, c5.y
mul oD0, r7.x, c6
