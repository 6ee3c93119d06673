; Float math and exact decimal formatting. The transcendental functions run on the x87 unit with
; its 64-bit significand: an argument reduced there and a result rounded once to a double stay
; within one unit in the last place. Each saves the x87 control word, asks for 64-bit precision
; and rounding to nearest (Windows starts threads with 53-bit precision), and restores it; the
; x87 stack is empty again on return.

; kp_round: xmm0 = x -> xmm0 = x rounded to the nearest integer, halves away from zero (2.5 is
; 3.0, -2.5 is -3.0); NaN and infinities stay; changes rax, r10, xmm1, xmm2
kp_round:
    roundsd xmm1, xmm0, 11
    movapd xmm2, xmm0
    subsd xmm2, xmm1
    movq rax, xmm2
    btr rax, 63
    movq xmm2, rax
    ; |x - trunc(x)| is exact; below one half (or NaN, for an infinity) trunc(x) is the answer
    ucomisd xmm2, [m_half]
    jb short .rd_trunc
    movq rax, xmm0
    mov r10, 0x8000000000000000
    and rax, r10
    mov r10, 0x3FF0000000000000
    or rax, r10
    movq xmm2, rax
    addsd xmm1, xmm2
.rd_trunc:
    movapd xmm0, xmm1
    ret

; kp_exp: xmm0 = x -> xmm0 = e^x; changes rax, xmm0, xmm1
kp_exp:
    sub rsp, 24
    ucomisd xmm0, xmm0
    jp near .ex_done
    ; beyond +-1100 the result is infinity or 0 all the same
    maxsd xmm0, [m_minus_1100]
    minsd xmm0, [m_1100]
    movsd [rsp+8], xmm0
    fnstcw [rsp]
    mov ax, [rsp]
    and ax, 0xF0FF
    or ax, 0x0300
    mov [rsp+2], ax
    fldcw [rsp+2]
    ; e^x = 2^n * 2^f with n = round(x / ln 2) and f = (x - n ln 2) / ln 2, where ln 2 is taken
    ; in two parts so that x - n ln 2 loses nothing
    fld qword [rsp+8]
    fldl2e
    fmul st0, st1
    frndint
    fld qword [m_ln2_hi]
    fmul st0, st1
    fsubp st2, st0
    fld qword [m_ln2_lo]
    fmul st0, st1
    fsubp st2, st0
    fxch st1
    fldl2e
    fmulp st1, st0
    f2xm1
    fld1
    faddp st1, st0
    fscale
    fstp st1
    fstp qword [rsp+8]
    fldcw [rsp]
    movsd xmm0, [rsp+8]
.ex_done:
    add rsp, 24
    ret

; kp_log: xmm0 = x -> xmm0 = the natural logarithm of x (-inf for 0, NaN below 0); changes
; rax, xmm0
kp_log:
    sub rsp, 24
    movsd [rsp+8], xmm0
    fnstcw [rsp]
    mov ax, [rsp]
    and ax, 0xF0FF
    or ax, 0x0300
    mov [rsp+2], ax
    fldcw [rsp+2]
    fldln2
    fld qword [rsp+8]
    fyl2x
    fstp qword [rsp+8]
    fldcw [rsp]
    movsd xmm0, [rsp+8]
    add rsp, 24
    ret

; kp_sin: xmm0 = x -> xmm0 = sin x; changes rax, rcx, rdx, xmm0
kp_sin:
    xor ecx, ecx
    jmp near kp_sincos

; kp_cos: xmm0 = x -> xmm0 = cos x; changes rax, rcx, rdx, xmm0
kp_cos:
    mov ecx, 1
    jmp near kp_sincos

; kp_sincos: xmm0 = x, ecx = 0 for the sine, 1 for the cosine (a quarter turn more) -> xmm0;
; changes rax, rcx, rdx, xmm0
kp_sincos:
    sub rsp, 24
    movq rax, xmm0
    btr rax, 63
    ; sin(+-0) is the zero itself
    or rax, rcx
    jz near .sc_ret
    movsd [rsp+8], xmm0
    fnstcw [rsp]
    mov dx, [rsp]
    and dx, 0xF0FF
    or dx, 0x0300
    mov [rsp+2], dx
    fldcw [rsp+2]
    fld qword [rsp+8]
    mov rdx, 0x41D0000000000000
    cmp rax, rdx
    jae short .sc_big
    ; below 2^30: r = x - k pi/2 with pi/2 in three parts (32, 32 and 53 bits), the first two
    ; products exact, so r keeps its precision even close to a multiple of pi/2
    fld qword [m_two_over_pi]
    fmul st0, st1
    frndint
    fist dword [rsp+4]
    fld qword [m_pio2_1]
    fmul st0, st1
    fsubp st2, st0
    fld qword [m_pio2_2]
    fmul st0, st1
    fsubp st2, st0
    fld qword [m_pio2_3]
    fmul st0, st1
    fsubp st2, st0
    fstp st0
    add ecx, [rsp+4]
.sc_quarter:
    ; ecx mod 4 quarter turns: sin, cos, -sin, -cos of r
    test ecx, 1
    jz short .sc_sin
    fcos
    jmp short .sc_sign
.sc_sin:
    fsin
.sc_sign:
    test ecx, 2
    jz short .sc_store
    fchs
.sc_store:
    fstp qword [rsp+8]
    fldcw [rsp]
    movsd xmm0, [rsp+8]
.sc_ret:
    add rsp, 24
    ret
.sc_big:
    ; from 2^30 on, and for infinities and NaN (which give NaN), the remainder of a division
    ; by the processor's own 2 pi
    fldpi
    fadd st0, st0
    fxch st1
.sc_rem:
    fprem1
    fnstsw ax
    test ah, 4
    jnz short .sc_rem
    fstp st1
    jmp short .sc_quarter

; kp_atan2: xmm0 = y, xmm1 = x -> xmm0 = the angle of the point (x, y), -pi..pi; changes rax,
; xmm0
kp_atan2:
    sub rsp, 24
    movsd [rsp+8], xmm0
    movsd [rsp+16], xmm1
    fnstcw [rsp]
    mov ax, [rsp]
    and ax, 0xF0FF
    or ax, 0x0300
    mov [rsp+2], ax
    fldcw [rsp+2]
    fld qword [rsp+8]
    fld qword [rsp+16]
    fpatan
    fstp qword [rsp+8]
    fldcw [rsp]
    movsd xmm0, [rsp+8]
    add rsp, 24
    ret

; kp_pow: xmm0 = x, xmm1 = y -> xmm0 = x to the power y: 1 when y is 0 or x is 1 (even for
; NaN); NaN for a negative x and a y that is no integer; changes rax, r10, xmm0-xmm4
kp_pow:
    sub rsp, 40
    ; [rsp] control words, [rsp+8] x, [rsp+16] y, [rsp+24] the result's sign bit
    movsd [rsp+8], xmm0
    movsd [rsp+16], xmm1
    mov qword [rsp+24], 0
    xorpd xmm2, xmm2
    ucomisd xmm1, xmm2
    jp short .pw_y_nan
    je near .pw_one
    ucomisd xmm0, [m_one]
    jp short .pw_nan
    je near .pw_one
    jmp short .pw_finite
.pw_y_nan:
    ucomisd xmm0, [m_one]
    jp short .pw_nan
    je near .pw_one
.pw_nan:
    addsd xmm0, xmm1
    jmp near .pw_ret
.pw_finite:
    ; a negative x: only integer powers, negative for an odd y (an infinite y counts as even)
    movq rax, xmm0
    test rax, rax
    jns short .pw_magnitude
    roundsd xmm3, xmm1, 11
    ucomisd xmm3, xmm1
    jne short .pw_fraction
    mulsd xmm3, [m_half]
    roundsd xmm4, xmm3, 11
    ucomisd xmm4, xmm3
    je short .pw_even
    mov r10, 0x8000000000000000
    mov [rsp+24], r10
.pw_even:
    btr qword [rsp+8], 63
    jmp short .pw_magnitude
.pw_fraction:
    ; -0 to a fraction is +0 or infinity, like +0
    btr rax, 63
    test rax, rax
    jnz near .pw_invalid
    mov [rsp+8], rax
.pw_magnitude:
    fnstcw [rsp]
    mov ax, [rsp]
    and ax, 0xF0FF
    or ax, 0x0300
    mov [rsp+2], ax
    fldcw [rsp+2]
    ; t = y log2 |x|, then 2^t = 2^n * 2^(t - n)
    fld qword [rsp+16]
    fld qword [rsp+8]
    fyl2x
    fst qword [rsp+32]
    movsd xmm2, [rsp+32]
    ucomisd xmm2, xmm2
    jp short .pw_unit
    ucomisd xmm2, [m_1100]
    ja short .pw_over
    ucomisd xmm2, [m_minus_1100]
    jb short .pw_under
    fld st0
    frndint
    fsub st1, st0
    fxch st1
    f2xm1
    fld1
    faddp st1, st0
    fscale
    fstp st1
    fstp qword [rsp+32]
    fldcw [rsp]
    movsd xmm0, [rsp+32]
    jmp short .pw_signed
.pw_unit:
    ; |x| = 1 and an infinite y
    fstp st0
    fldcw [rsp]
    jmp short .pw_one
.pw_over:
    fstp st0
    fldcw [rsp]
    movsd xmm0, [m_inf]
    jmp short .pw_signed
.pw_under:
    fstp st0
    fldcw [rsp]
    xorpd xmm0, xmm0
.pw_signed:
    movq rax, xmm0
    or rax, [rsp+24]
    movq xmm0, rax
    jmp short .pw_ret
.pw_invalid:
    movsd xmm0, [m_nan]
    jmp short .pw_ret
.pw_one:
    movsd xmm0, [m_one]
.pw_ret:
    add rsp, 40
    ret

; kp_format_float: xmm0 = x, rdx = number of decimals (below 0 taken as 0, above 100 as 100)
; -> rax = new text of x with exactly that many decimals, correctly rounded (an exact half to
; the even neighbour), a "-" when x < 0, "nan", "inf" or "-inf"; volatile
kp_format_float:
    ; x = m * 2^e exactly; m * 10^d * 2^e is a big integer (32-bit limbs at [rsp+32], rsi
    ; of them in use, the rest zero) that is shifted, rounded once and written in decimal
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    push r14
    push r15
    sub rsp, 672
    movq rbx, xmm0
    xor r13d, r13d
    test rdx, rdx
    cmovg r13, rdx
    mov eax, 100
    cmp r13, rax
    cmova r13, rax
    xor r12d, r12d
    xorpd xmm1, xmm1
    comisd xmm1, xmm0
    jbe short .ff_sign_known
    mov r12d, 1
.ff_sign_known:
    mov rax, rbx
    shr rax, 52
    and eax, 0x7FF
    cmp eax, 0x7FF
    je near .ff_special
    mov r14, 0x000FFFFFFFFFFFFF
    and r14, rbx
    mov r15, -1074
    test eax, eax
    jz short .ff_subnormal
    bts r14, 52
    lea r15, [rax-1075]
.ff_subnormal:
    ; r14 = m, r15 = e
    lea rdi, [rsp+32]
    xor eax, eax
    mov ecx, 48
    rep stosd
    mov [rsp+32], r14d
    shr r14, 32
    mov [rsp+36], r14d
    mov esi, 2
    ; times 10, d times
    mov r9, r13
.ff_times_ten:
    test r9, r9
    jz short .ff_scaled
    xor r8d, r8d
    xor ecx, ecx
.ff_ten_limb:
    mov eax, [rsp+32+rcx*4]
    imul rax, rax, 10
    add rax, r8
    mov [rsp+32+rcx*4], eax
    shr rax, 32
    mov r8, rax
    inc ecx
    cmp ecx, esi
    jb short .ff_ten_limb
    test r8, r8
    jz short .ff_ten_next
    mov [rsp+32+rsi*4], r8d
    inc esi
.ff_ten_next:
    dec r9
    jmp short .ff_times_ten
.ff_scaled:
    ; r11 = 1 when the part shifted out is at least a half, r10 = 1 when more than that
    xor r10d, r10d
    xor r11d, r11d
    test r15, r15
    jz near .ff_digits
    js short .ff_right
.ff_left_limb:
    ; times 2^e: whole limbs first
    cmp r15, 32
    jb short .ff_left_bits
    mov ecx, esi
.ff_move_up:
    mov eax, [rsp+28+rcx*4]
    mov [rsp+32+rcx*4], eax
    dec ecx
    jnz short .ff_move_up
    mov dword [rsp+32], 0
    inc esi
    sub r15, 32
    jmp short .ff_left_limb
.ff_left_bits:
    test r15, r15
    jz near .ff_digits
    mov ecx, r15d
    xor r8d, r8d
    xor r9d, r9d
.ff_left_limb_bits:
    mov eax, [rsp+32+r9*4]
    shl rax, cl
    or rax, r8
    mov [rsp+32+r9*4], eax
    shr rax, 32
    mov r8, rax
    inc r9d
    cmp r9d, esi
    jb short .ff_left_limb_bits
    test r8, r8
    jz near .ff_digits
    mov [rsp+32+rsi*4], r8d
    inc esi
    jmp near .ff_digits
.ff_right:
    ; divided by 2^-e: whole limbs while more than 32 bits go, keeping the half bit
    neg r15
.ff_drop_limb:
    cmp r15, 32
    jbe short .ff_right_bits
    cmp dword [rsp+32], 0
    je short .ff_dropped_zero
    mov r10d, 1
.ff_dropped_zero:
    cmp esi, 1
    ja short .ff_move_down
    ; the value is below 2^32, far below the half: it rounds to 0
    mov dword [rsp+32], 0
    xor r15d, r15d
    jmp short .ff_round
.ff_move_down:
    xor ecx, ecx
.ff_move_down_limb:
    mov eax, [rsp+36+rcx*4]
    mov [rsp+32+rcx*4], eax
    inc ecx
    cmp ecx, esi
    jb short .ff_move_down_limb
    dec esi
    sub r15, 32
    jmp short .ff_drop_limb
.ff_right_bits:
    ; 1 <= r15 <= 32 bits go: bit r15-1 is the half, the ones below it the rest
    mov ecx, r15d
    mov eax, [rsp+32]
    mov r8, 1
    shl r8, cl
    dec r8
    and r8, rax
    dec ecx
    bt r8, rcx
    setc r11b
    btr r8, rcx
    test r8, r8
    jz short .ff_shift_down
    mov r10d, 1
.ff_shift_down:
    mov ecx, r15d
    xor r9d, r9d
.ff_shift_limb:
    mov eax, [rsp+32+r9*4]
    mov edx, [rsp+36+r9*4]
    shl rdx, 32
    or rax, rdx
    shr rax, cl
    mov [rsp+32+r9*4], eax
    inc r9d
    cmp r9d, esi
    jb short .ff_shift_limb
.ff_round:
    ; up when above the half, or at it exactly with an odd last digit
    test r11d, r11d
    jz short .ff_digits
    test r10d, r10d
    jnz short .ff_up
    test dword [rsp+32], 1
    jz short .ff_digits
.ff_up:
    xor ecx, ecx
.ff_carry:
    add dword [rsp+32+rcx*4], 1
    jnc short .ff_digits
    inc ecx
    cmp ecx, esi
    jb short .ff_carry
    mov dword [rsp+32+rsi*4], 1
    inc esi
.ff_digits:
    ; decimal digits, least significant first, at [rsp+224]; rdi counts them
    xor edi, edi
    mov r10d, 10
.ff_trim:
    test esi, esi
    jz short .ff_pad
    cmp dword [rsp+28+rsi*4], 0
    jne short .ff_divide
    dec esi
    jmp short .ff_trim
.ff_divide:
    mov ecx, esi
    xor edx, edx
.ff_divide_limb:
    shl rdx, 32
    mov eax, [rsp+28+rcx*4]
    or rax, rdx
    xor edx, edx
    div r10
    mov [rsp+28+rcx*4], eax
    dec ecx
    jnz short .ff_divide_limb
    add dl, '0'
    mov [rsp+224+rdi], dl
    inc edi
    jmp short .ff_trim
.ff_pad:
    ; at least one digit before the point
    lea rax, [r13+1]
    cmp rdi, rax
    jae short .ff_write
    mov byte [rsp+224+rdi], '0'
    inc edi
    jmp short .ff_pad
.ff_write:
    ; sign, digits, point before the last d of them
    lea rcx, [rdi+r12+2]
    call kp_alloc_text
    mov rdx, rax
    test r12d, r12d
    jz short .ff_put
    mov byte [rdx], '-'
    inc rdx
.ff_put:
    cmp rdi, r13
    jne short .ff_put_digit
    test r13, r13
    jz short .ff_put_digit
    mov byte [rdx], '.'
    inc rdx
.ff_put_digit:
    test edi, edi
    jz short .ff_done
    dec edi
    mov cl, [rsp+224+rdi]
    mov [rdx], cl
    inc rdx
    jmp short .ff_put
.ff_special:
    ; NaN or an infinity
    mov ecx, 8
    call kp_alloc_text
    test r14, r14
    mov r14, 0x000FFFFFFFFFFFFF
    test rbx, r14
    jnz short .ff_nan
    mov rdx, rax
    test r12d, r12d
    jz short .ff_inf
    mov byte [rdx], '-'
    inc rdx
.ff_inf:
    mov dword [rdx], 0x00666E69
    jmp short .ff_done
.ff_nan:
    mov dword [rax], 0x006E616E
.ff_done:
    add rsp, 672
    pop r15
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; math_rdata: the constants of the routines above.
section .rdata align=16
m_half: dq 0.5
m_one: dq 1.0
m_1100: dq 1100.0
m_minus_1100: dq -1100.0
m_inf: dq 0x7FF0000000000000
m_nan: dq 0x7FF8000000000000
m_ln2_hi: dq 0x3FE62E42FEFA39EF
m_ln2_lo: dq 0x3C7ABC9E3B39803F
m_two_over_pi: dq 0x3FE45F306DC9C883
m_pio2_1: dq 0x3FF921FB54400000
m_pio2_2: dq 0x3DD0B4611A600000
m_pio2_3: dq 0x3BA3198A2E037073
section .text
