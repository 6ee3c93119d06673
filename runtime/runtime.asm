; The runtime library of every Kelpa program, written by kpemit after the program's routines.
; Conventions: arguments in rcx, rdx, r8 (xmm0 for a double), result in rax; rbx, rbp, rsi,
; rdi and r12-r15 are kept; rax, rcx, rdx, r8-r11 and xmm0-xmm5 may change ("the volatile
; registers" below). A routine that calls the operating system saves rbp, aligns the stack
; itself and reserves the shadow area. `text` in backquotes is replaced by the pool label of
; that text; comments and blank lines are not written out. Errors jump to the entries that
; kpemit writes after this block (kp_div0 ... kp_nokey). Heap blocks start zero-filled; the
; collector (kp_gc_collect, near the end) frees the blocks that nothing refers to any more.
; Every jump to a label says "short" or "near": nasm then knows each jump's size at once
; instead of settling them over many passes, which made assembling a large program three
; times slower. nasm reports "short jump out of range" when an edit moves a target too far.

; kp_alloc: rcx = size -> rax = new zeroed block (16-byte aligned), which the collector scans
; for heap addresses; changes only rcx, rax, r10
kp_alloc:
    xor r10d, r10d
    jmp short kp_alloc_block

; kp_alloc_text: rcx = size -> rax = new zeroed block for bytes that never hold heap addresses
; (texts, tables of numbers): the collector does not look inside; changes only rcx, rax, r10
kp_alloc_text:
    mov r10d, 1

; kp_alloc_block: rcx = size, r10 = 1 for a block without heap addresses, else 0 -> rax = new
; zeroed block; a small block comes from the free list of its size class, anything else from
; kp_alloc_slow; changes only rcx, rax, r10
kp_alloc_block:
    dec qword [gc_countdown]
    jz near kp_alloc_slow
    cmp rcx, 2048
    ja near kp_alloc_slow
    push rdx
    push rdi
    lea rdx, [rcx+15]
    shr edx, 4
    lea rax, [gc_class_of]
    movzx edx, byte [rax+rdx]
    lea rdi, [r10+rdx*2]
    lea rax, [gc_free]
    lea rdi, [rax+rdi*8]
    mov rax, [rdi]
    test rax, rax
    jz short .ab_empty
    mov r10, [rax]
    mov [rdi], r10
    ; its allocation bit: bit (offset / 16) of the array, set through a register
    mov r10, rax
    sub r10, [heap_base]
    shr r10, 4
    mov rdi, r10
    shr rdi, 6
    shl rdi, 3
    add rdi, [gc_alloc_bits]
    mov rcx, [rdi]
    bts rcx, r10
    mov [rdi], rcx
    ; a reused block still holds its old bytes
    lea rdi, [gc_classes]
    mov ecx, [rdi+rdx*8]
.ab_zero:
    mov qword [rax+rcx-8], 0
    mov qword [rax+rcx-16], 0
    sub ecx, 16
    jnz short .ab_zero
    pop rdi
    pop rdx
    ret
.ab_empty:
    pop rdi
    pop rdx
    jmp near kp_alloc_slow

; kp_strlen: rcx = text -> rax = length in bytes; changes only rax. Texts never change once
; made, so the length of a long text in the heap is kept in a small table (sl_cache, one slot
; per address hash: address, length) and measuring it again costs one look-up: a loop over the
; bytes of a long text stays linear. The collector empties the table before it frees blocks,
; as a freed block may come back as another text at the same address. Texts outside the heap
; (constants, buffers of the runtime) are measured every time.
kp_strlen:
    ; No text lies in the never-mapped first 64 KiB: a small number taken as a text (len of an
    ; int) is an error, not an access violation.
    cmp rcx, 65536
    jb near kp_oob
    cmp rcx, [heap_base]
    jb short .sl_measure
    cmp rcx, [heap_cur]
    jae short .sl_measure
    push rdx
    ; the slot: the top six bits of the address times 2^64 / the golden ratio, which spreads
    ; neighbouring blocks over the table
    mov rax, 0x9E3779B97F4A7C15
    imul rax, rcx
    shr rax, 58
    shl eax, 4
    lea rdx, [sl_cache]
    add rdx, rax
    cmp rcx, [rdx]
    jne short .sl_miss
    mov rax, [rdx+8]
    ; the NUL still where it was: the same text (a buffer appended to in place is measured
    ; again)
    cmp byte [rcx+rax], 0
    jne short .sl_miss
    pop rdx
    ret
.sl_miss:
    xor eax, eax
.sl_count:
    cmp byte [rcx+rax], 0
    je short .sl_counted
    inc rax
    jmp short .sl_count
.sl_counted:
    ; short texts are cheap to measure and would only push long ones out
    cmp rax, 64
    jb short .sl_short
    mov [rdx], rcx
    mov [rdx+8], rax
.sl_short:
    pop rdx
    ret
.sl_measure:
    xor eax, eax
.lsl:
    cmp byte [rcx+rax], 0
    je short .dsl
    inc rax
    jmp short .lsl
.dsl: ret

; kp_concat: rcx = first text, rdx = second text -> rax = new text, both joined; volatile
kp_concat:
    push rbx
    push rsi
    push rdi
    push r12
    mov rsi, rcx
    mov rdi, rdx
    call kp_strlen
    mov rbx, rax
    mov rcx, rdi
    call kp_strlen
    mov r12, rax
    lea rcx, [rbx+r12+1]
    call kp_alloc_text
    mov r8, rax
    mov rdx, rdi
    mov rdi, rax
    mov rcx, rbx
    rep movsb
    mov rsi, rdx
    mov rcx, r12
    rep movsb
    mov byte [rdi], 0
    mov rax, r8
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_streq: rcx, rdx = texts -> rax = 1 when their bytes are equal, else 0; changes rax, r8
kp_streq:
    xor eax, eax
.se_next:
    mov r8b, [rcx+rax]
    cmp r8b, [rdx+rax]
    jne short .se_differ
    test r8b, r8b
    jz short .se_equal
    inc rax
    jmp short .se_next
.se_equal:
    mov eax, 1
    ret
.se_differ:
    xor eax, eax
    ret

; kp_int_to_str: rcx = integer -> rax = new decimal text; volatile
kp_int_to_str:
    push rsi
    push rdi
    call kp_format_int
    mov rsi, rcx
    lea rcx, [numbuf+31]
    sub rcx, rsi
    mov rdx, rcx
    call kp_alloc_text
    mov rdi, rax
    mov rcx, rdx
    rep movsb
    pop rdi
    pop rsi
    ret

; kp_format_int: rcx = integer -> rcx = its decimal text in numbuf (nothing allocated); changes rax, rcx, rdx, r8-r10
kp_format_int:
    lea r9, [numbuf+30]
    mov byte [r9], 0
    mov rax, rcx
    xor r8d, r8d
    test rax, rax
    jns short .fi_digits
    neg rax
    mov r8d, 1
.fi_digits:
    mov r10d, 10
.fi_next:
    xor edx, edx
    div r10
    add dl, '0'
    dec r9
    mov [r9], dl
    test rax, rax
    jnz short .fi_next
    test r8d, r8d
    jz short .fi_done
    dec r9
    mov byte [r9], '-'
.fi_done:
    mov rcx, r9
    ret

; kp_frac6_to_str: rcx = integer 0..999999 -> rax = new text of exactly six digits; volatile
kp_frac6_to_str:
    mov r8, rcx
    mov ecx, 7
    call kp_alloc_text
    mov byte [rax+6], 0
    mov r11, rax
    mov rax, r8
    mov r9d, 5
    mov r10d, 10
.f6_next:
    xor edx, edx
    div r10
    add dl, '0'
    mov [r11+r9], dl
    dec r9
    jns short .f6_next
    mov rax, r11
    ret

; kp_rtrim_zeros: rcx = text -> rax = new text without its trailing '0' bytes; volatile
kp_rtrim_zeros:
    call kp_strlen
    mov r8, rax
.rz_next:
    test r8, r8
    jz short .rz_done
    cmp byte [rcx+r8-1], '0'
    jne short .rz_done
    dec r8
    jmp short .rz_next
.rz_done:
    xor edx, edx
    jmp near kp_substr

; kp_dbl_to_str: xmm0 = double -> rax = new text (six fractional digits at most, inf, -inf, nan); volatile
kp_dbl_to_str:
    ; ordinary values round to the nearest millionth; beyond the int64 range of the millionths
    ; the integer part is printed exactly, every digit of it
    push rbx
    push rsi
    push rdi
    push r12
    xor r12d, r12d
    pxor xmm1, xmm1
    comisd xmm1, xmm0
    jbe short .df_positive
    mov r12d, 1
    subsd xmm1, xmm0
    movapd xmm0, xmm1
.df_positive:
    ; rbx = |x| (a NaN keeps its sign bit; it is cleared on the big path)
    movq rbx, xmm0
    mulsd xmm0, [dbl_scale]
    cvtsd2si rax, xmm0
    mov rcx, 0x8000000000000000
    cmp rax, rcx
    je short .df_big
    mov ecx, 1000000
    cqo
    idiv rcx
    mov rsi, rdx
    mov rcx, rax
.df_text:
    ; rcx = integer part, rsi = fraction in millionths
    call kp_int_to_str
    mov rdi, rax
    mov rcx, rsi
    call kp_frac6_to_str
    mov rcx, rax
    call kp_rtrim_zeros
    cmp byte [rax], 0
    je short .df_sign
    lea rcx, [str_dot]
    mov rdx, rax
    call kp_concat
    mov rcx, rdi
    mov rdx, rax
    call kp_concat
    mov rdi, rax
.df_sign:
    ; rdi = the text without its sign
    mov rax, rdi
    test r12d, r12d
    jz short .df_done
    lea rcx, [str_minus]
    mov rdx, rdi
    call kp_concat
.df_done:
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret
.df_big:
    ; |x| * 1000000 does not fit in an int64: NaN, infinity or a large magnitude
    btr rbx, 63
    mov rax, 0x7FF0000000000000
    cmp rbx, rax
    ja short .df_nan
    je short .df_inf
    mov rax, 0x43E0000000000000
    cmp rbx, rax
    jae short .df_huge
    ; below 2^63 the integer part fits; the fraction x - trunc(x) is exact
    movq xmm0, rbx
    cvttsd2si rcx, xmm0
    cvtsi2sd xmm1, rcx
    subsd xmm0, xmm1
    mulsd xmm0, [dbl_scale]
    cvtsd2si rsi, xmm0
    cmp rsi, 1000000
    jb near .df_text
    inc rcx
    sub rsi, 1000000
    jmp near .df_text
.df_inf:
    mov ecx, 4
    call kp_alloc_text
    mov dword [rax], 0x00666E69
    mov rdi, rax
    jmp near .df_sign
.df_nan:
    mov ecx, 4
    call kp_alloc_text
    mov dword [rax], 0x006E616E
    jmp near .df_done
.df_huge:
    ; x >= 2^63 is the integer m * 2^e (53-bit m, e >= 11): the decimal digits of m, least
    ; significant first in rsi, doubled e times
    mov ecx, 320
    call kp_alloc_text
    mov rsi, rax
    mov rax, rbx
    shr rax, 52
    lea r8, [rax-1075]
    mov rax, 0x000FFFFFFFFFFFFF
    and rax, rbx
    bts rax, 52
    xor r9d, r9d
    mov r10d, 10
.df_mdigit:
    xor edx, edx
    div r10
    mov [rsi+r9], dl
    inc r9
    test rax, rax
    jnz short .df_mdigit
.df_double:
    xor r11d, r11d
    xor edx, edx
.df_ddigit:
    movzx eax, byte [rsi+r11]
    add eax, eax
    add eax, edx
    xor edx, edx
    cmp eax, 10
    jb short .df_dstore
    sub eax, 10
    mov edx, 1
.df_dstore:
    mov [rsi+r11], al
    inc r11
    cmp r11, r9
    jb short .df_ddigit
    test edx, edx
    jz short .df_dnext
    mov byte [rsi+r9], 1
    inc r9
.df_dnext:
    dec r8
    jnz short .df_double
    lea rcx, [r9+1]
    call kp_alloc_text
    mov rdi, rax
    xor ecx, ecx
.df_out:
    mov dl, [rsi+r9-1]
    add dl, '0'
    mov [rdi+rcx], dl
    inc rcx
    dec r9
    jnz short .df_out
    mov byte [rdi+rcx], 0
    jmp near .df_sign

; kp_str_to_float: rcx = text ('-'?, digits, '.') -> rax = double bits, else kp_badnum; changes rax, rcx, rdx, r8-r10, xmm0
kp_str_to_float:
    xor r8d, r8d
    cmp byte [rcx], '-'
    jne short .sf_body
    mov r8d, 1
    inc rcx
.sf_body:
    xor eax, eax
    xor r9d, r9d
    xor r10d, r10d
.sf_next:
    movzx edx, byte [rcx]
    test edx, edx
    jz short .sf_end
    inc rcx
    cmp edx, '.'
    jne short .sf_digit
    mov r10d, 1
    jmp short .sf_next
.sf_digit:
    sub edx, '0'
    cmp edx, 9
    ja near kp_badnum
    imul rax, rax, 10
    add rax, rdx
    add r9, r10
    jmp short .sf_next
.sf_end:
    cvtsi2sd xmm0, rax
.sf_scale:
    test r9, r9
    jz short .sf_sign
    divsd xmm0, [dbl_ten]
    dec r9
    jmp short .sf_scale
.sf_sign:
    ; flipping the sign bit negates exactly and makes "-" and "-." negative zero
    movq rax, xmm0
    test r8d, r8d
    jz short .sf_done
    btc rax, 63
.sf_done: ret

; kp_readline: no argument -> rax = new text: the next line of standard input without its line
; end (LF or CR LF; a last line may have none), the empty text at the end of the input. One read
; may return several lines (piped or typed-ahead input): the bytes after the first line stay in
; rl_buf for the following calls, so each call gives one line and nothing is lost; volatile
kp_readline:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    and rsp, -16
    sub rsp, 48
    ; rbx = the line's block, rsi = its length, rdi = its capacity (without the NUL)
    mov ecx, 256
    call kp_alloc_text
    mov rbx, rax
    xor esi, esi
    mov edi, 255
.rl_next:
    mov rax, [rl_pos]
    cmp rax, [rl_len]
    jb short .rl_scan
    ; everything read before is used up: one read refills the buffer
    mov dword [written], 0
    mov rcx, [stdin_h]
    lea rdx, [rl_buf]
    mov r8d, 4096
    lea r9, [written]
    mov qword [rsp+32], 0
    call ReadFile
    mov eax, [written]
    mov qword [rl_pos], 0
    mov [rl_len], rax
    test eax, eax
    jz near .rl_trim
.rl_scan:
    ; r12 = the bytes up to the next LF (or to the end of the buffer), r13 = 1 when it is there
    mov rcx, [rl_pos]
    mov rdx, [rl_len]
    lea r8, [rl_buf]
    mov rax, rcx
    xor r13d, r13d
.rl_find:
    cmp rax, rdx
    jae short .rl_found
    cmp byte [r8+rax], 10
    je short .rl_lf
    inc rax
    jmp short .rl_find
.rl_lf:
    mov r13d, 1
.rl_found:
    sub rax, rcx
    mov r12, rax
    lea rax, [rsi+r12]
    cmp rax, rdi
    jbe short .rl_copy
    ; a longer line: a block of twice the capacity (or more), the bytes so far copied over
    add rdi, rdi
    cmp rax, rdi
    cmova rdi, rax
    lea rcx, [rdi+1]
    call kp_alloc
    xor ecx, ecx
.rl_move:
    cmp rcx, rsi
    jae short .rl_moved
    mov dl, [rbx+rcx]
    mov [rax+rcx], dl
    inc rcx
    jmp short .rl_move
.rl_moved:
    mov rbx, rax
.rl_copy:
    mov rcx, [rl_pos]
    lea r8, [rl_buf]
    xor edx, edx
.rl_byte:
    cmp rdx, r12
    jae short .rl_copied
    mov al, [r8+rcx]
    mov [rbx+rsi], al
    inc rcx
    inc rdx
    inc rsi
    jmp short .rl_byte
.rl_copied:
    add rcx, r13
    mov [rl_pos], rcx
    test r13d, r13d
    jz near .rl_next
.rl_trim:
    test rsi, rsi
    jz short .rl_done
    cmp byte [rbx+rsi-1], 13
    jne short .rl_done
    dec rsi
    jmp short .rl_trim
.rl_done:
    mov byte [rbx+rsi], 0
    mov rax, rbx
    lea rsp, [rbp-40]
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_str_to_int: rcx = text ('-'?, digits) -> rax = integer (wrapping), else kp_badnum; changes rax, rcx, rdx, r8, r9
kp_str_to_int:
    xor r8d, r8d
    cmp byte [rcx], '-'
    jne short .si_body
    mov r8d, 1
    inc rcx
.si_body:
    xor eax, eax
    xor r9d, r9d
.si_next:
    movzx edx, byte [rcx]
    test edx, edx
    jz short .si_end
    sub edx, '0'
    cmp edx, 9
    ja near kp_badnum
    imul rax, rax, 10
    add rax, rdx
    mov r9d, 1
    inc rcx
    jmp short .si_next
.si_end:
    test r9d, r9d
    jz near kp_badnum
    test r8d, r8d
    jz short .si_done
    neg rax
.si_done: ret

; kp_text_index: rcx = text, rdx = index -> rax = the one-byte text of the byte there (from
; kp_byte_texts, nothing allocated), or kp_oob; changes rax, rcx
kp_text_index:
    call kp_strlen
    cmp rdx, rax
    jae near kp_oob
    movzx eax, byte [rcx+rdx]
    lea rcx, [kp_byte_texts]
    lea rax, [rcx+rax*2]
    ret

; kp_chr: rcx = byte value -> rax = the text of its low byte (empty for 0), from kp_byte_texts;
; changes rax, rcx, rdx, r10
kp_chr:
    movzx eax, cl
    lea rdx, [kp_byte_texts]
    lea rax, [rdx+rax*2]
    ret

; kp_byte_texts: the 256 texts of one byte (the byte, then NUL; the first is the empty text).
; They lie among the routines, in memory that cannot be written: texts never change.
kp_byte_texts:
    db 0,0, 1,0, 2,0, 3,0, 4,0, 5,0, 6,0, 7,0, 8,0, 9,0, 10,0, 11,0, 12,0, 13,0, 14,0, 15,0
    db 16,0, 17,0, 18,0, 19,0, 20,0, 21,0, 22,0, 23,0, 24,0, 25,0, 26,0, 27,0, 28,0, 29,0, 30,0, 31,0
    db 32,0, 33,0, 34,0, 35,0, 36,0, 37,0, 38,0, 39,0, 40,0, 41,0, 42,0, 43,0, 44,0, 45,0, 46,0, 47,0
    db 48,0, 49,0, 50,0, 51,0, 52,0, 53,0, 54,0, 55,0, 56,0, 57,0, 58,0, 59,0, 60,0, 61,0, 62,0, 63,0
    db 64,0, 65,0, 66,0, 67,0, 68,0, 69,0, 70,0, 71,0, 72,0, 73,0, 74,0, 75,0, 76,0, 77,0, 78,0, 79,0
    db 80,0, 81,0, 82,0, 83,0, 84,0, 85,0, 86,0, 87,0, 88,0, 89,0, 90,0, 91,0, 92,0, 93,0, 94,0, 95,0
    db 96,0, 97,0, 98,0, 99,0, 100,0, 101,0, 102,0, 103,0, 104,0, 105,0, 106,0, 107,0, 108,0, 109,0, 110,0, 111,0
    db 112,0, 113,0, 114,0, 115,0, 116,0, 117,0, 118,0, 119,0, 120,0, 121,0, 122,0, 123,0, 124,0, 125,0, 126,0, 127,0
    db 128,0, 129,0, 130,0, 131,0, 132,0, 133,0, 134,0, 135,0, 136,0, 137,0, 138,0, 139,0, 140,0, 141,0, 142,0, 143,0
    db 144,0, 145,0, 146,0, 147,0, 148,0, 149,0, 150,0, 151,0, 152,0, 153,0, 154,0, 155,0, 156,0, 157,0, 158,0, 159,0
    db 160,0, 161,0, 162,0, 163,0, 164,0, 165,0, 166,0, 167,0, 168,0, 169,0, 170,0, 171,0, 172,0, 173,0, 174,0, 175,0
    db 176,0, 177,0, 178,0, 179,0, 180,0, 181,0, 182,0, 183,0, 184,0, 185,0, 186,0, 187,0, 188,0, 189,0, 190,0, 191,0
    db 192,0, 193,0, 194,0, 195,0, 196,0, 197,0, 198,0, 199,0, 200,0, 201,0, 202,0, 203,0, 204,0, 205,0, 206,0, 207,0
    db 208,0, 209,0, 210,0, 211,0, 212,0, 213,0, 214,0, 215,0, 216,0, 217,0, 218,0, 219,0, 220,0, 221,0, 222,0, 223,0
    db 224,0, 225,0, 226,0, 227,0, 228,0, 229,0, 230,0, 231,0, 232,0, 233,0, 234,0, 235,0, 236,0, 237,0, 238,0, 239,0
    db 240,0, 241,0, 242,0, 243,0, 244,0, 245,0, 246,0, 247,0, 248,0, 249,0, 250,0, 251,0, 252,0, 253,0, 254,0, 255,0

; kp_clock: no argument -> rax = milliseconds since the system started (unsigned 32 bits); volatile
kp_clock:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 32
    call GetTickCount
    mov eax, eax
    mov rsp, rbp
    pop rbp
    ret

; kp_system: rcx = command line -> rax = exit code of cmd.exe /c "line", 4294967295 if not started; volatile
kp_system:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    sub rsp, 80
    mov rsi, rcx
    call kp_strlen
    mov rbx, rax
    lea rcx, [rax+14]
    call kp_alloc_text
    mov r12, rax
    mov rdi, rax
    mov rax, [kp_sys_prefix]
    mov [rdi], rax
    mov eax, [kp_sys_prefix+8]
    mov [rdi+8], eax
    add rdi, 12
    mov rcx, rbx
    rep movsb
    mov byte [rdi], 34
    ; start-up record (size 104 in its first field) and process record, both zero-filled
    mov ecx, 104
    call kp_alloc_text
    mov dword [rax], 104
    mov rbx, rax
    mov ecx, 32
    call kp_alloc_text
    mov rsi, rax
    xor ecx, ecx
    mov rdx, r12
    xor r8d, r8d
    xor r9d, r9d
    mov qword [rsp+32], 0
    mov qword [rsp+40], 0
    mov qword [rsp+48], 0
    mov qword [rsp+56], 0
    mov [rsp+64], rbx
    mov [rsp+72], rsi
    call CreateProcessA
    test eax, eax
    jnz short .sy_wait
    mov eax, 0xFFFFFFFF
    jmp short .sy_done
.sy_wait:
    mov rcx, [rsi]
    mov edx, 0xFFFFFFFF
    call WaitForSingleObject
    mov ecx, 4
    call kp_alloc_text
    mov rbx, rax
    mov rcx, [rsi]
    mov rdx, rax
    call GetExitCodeProcess
    mov eax, [rbx]
.sy_done:
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_substr: rcx = text, rdx = start, r8 = end -> rax = new text, bytes start..end-1 clamped; changes rax, rcx, rdx, r8-r10
kp_substr:
    push rsi
    push rdi
    call kp_strlen
    test rdx, rdx
    jns short .ss_end
    xor edx, edx
.ss_end:
    cmp r8, rax
    jle short .ss_start
    mov r8, rax
.ss_start:
    cmp rdx, r8
    jle short .ss_copy
    mov rdx, r8
.ss_copy:
    lea rsi, [rcx+rdx]
    mov r9, r8
    sub r9, rdx
    lea rcx, [r9+1]
    call kp_alloc_text
    mov rdi, rax
    mov rcx, r9
    rep movsb
    mov byte [rdi], 0
    pop rdi
    pop rsi
    ret

; kp_readfile: rcx = path -> rax = new text of the whole file (up to a NUL), or kp_nofile; volatile
kp_readfile:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 48
    call kp_file_open
    mov rbx, rax
    mov qword [fsize], 0
    mov rcx, rax
    lea rdx, [fsize]
    call GetFileSizeEx
    mov rcx, [fsize]
    inc rcx
    call kp_alloc_text
    mov rsi, rax
    mov dword [written], 0
    mov rcx, rbx
    mov rdx, rsi
    mov r8, [fsize]
    lea r9, [written]
    mov qword [rsp+32], 0
    call ReadFile
    mov eax, [written]
    mov byte [rsi+rax], 0
    mov rcx, rbx
    call CloseHandle
    mov rax, rsi
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_file_open: rcx = path -> rax = handle open for reading, kp_nofile if it cannot be opened; volatile
kp_file_open:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 64
    mov edx, 0x80000000
    mov r8d, 1
    xor r9d, r9d
    mov qword [rsp+32], 3
    mov qword [rsp+40], 0
    mov qword [rsp+48], 0
    call CreateFileA
    cmp rax, -1
    je near kp_nofile
    mov rsp, rbp
    pop rbp
    ret

; kp_file_read_chunk: rcx = handle, rdx = n -> rax = new text of at most n bytes (empty: end, n <= 0, bad handle); volatile
kp_file_read_chunk:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    and rsp, -16
    sub rsp, 48
    mov rbx, rcx
    mov rdi, rdx
    test rdx, rdx
    jg short .rc_alloc
    xor edi, edi
.rc_alloc:
    lea rcx, [rdi+1]
    call kp_alloc_text
    mov rsi, rax
    test rdi, rdi
    jz short .rc_done
    mov dword [written], 0
    mov rcx, rbx
    mov rdx, rsi
    mov r8, rdi
    lea r9, [written]
    mov qword [rsp+32], 0
    call ReadFile
    mov eax, [written]
    mov byte [rsi+rax], 0
.rc_done:
    mov rax, rsi
    lea rsp, [rbp-24]
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_file_eof: rcx = handle -> rax = 1 when its position is at or past its size (also when unknown), else 0; volatile
kp_file_eof:
    ; a handle whose size or position cannot be queried counts as at its end, so read loops end
    push rbp
    mov rbp, rsp
    push rbx
    and rsp, -16
    sub rsp, 32
    mov rbx, rcx
    lea rdx, [fsize]
    call GetFileSizeEx
    test eax, eax
    jz short .fe_bad
    mov rcx, rbx
    xor edx, edx
    lea r8, [filepos]
    mov r9d, 1
    call SetFilePointerEx
    test eax, eax
    jz short .fe_bad
    xor eax, eax
    mov rcx, [filepos]
    cmp rcx, [fsize]
    setge al
    jmp short .fe_done
.fe_bad:
    mov eax, 1
.fe_done:
    lea rsp, [rbp-8]
    pop rbx
    pop rbp
    ret

; kp_file_close: rcx = handle -> rax = CloseHandle's answer (non-zero on success); volatile
kp_file_close:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 32
    call CloseHandle
    mov eax, eax
    mov rsp, rbp
    pop rbp
    ret

; kp_getenv: rcx = name -> rax = new text of its value; the empty text if unset or over 1023 bytes; volatile
kp_getenv:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 32
    mov rsi, rcx
    mov ecx, 1024
    call kp_alloc_text
    mov rbx, rax
    mov rcx, rsi
    mov rdx, rax
    mov r8d, 1024
    call GetEnvironmentVariableA
    ; 0: not set; 1024 or more: the size it would need, the buffer is then undefined
    test eax, eax
    jz short .ge_none
    cmp eax, 1024
    jae short .ge_none
    mov rax, rbx
    jmp short .ge_done
.ge_none:
    lea rax, [str_noerr]
.ge_done:
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_exedir: no argument -> rax = new text: the running executable's directory without a trailing backslash; volatile
kp_exedir:
    push rbp
    mov rbp, rsp
    push rbx
    and rsp, -16
    sub rsp, 32
    mov ecx, 1024
    call kp_alloc_text
    mov rbx, rax
    xor ecx, ecx
    mov rdx, rax
    mov r8d, 1024
    call GetModuleFileNameA
    ; a cut path (1024) may lack its NUL
    mov eax, eax
    cmp eax, 1023
    jbe short .ed_end
    mov eax, 1023
.ed_end:
    mov byte [rbx+rax], 0
.ed_scan:
    test eax, eax
    jz short .ed_done
    dec eax
    cmp byte [rbx+rax], 92
    jne short .ed_scan
    mov byte [rbx+rax], 0
.ed_done:
    mov rax, rbx
    lea rsp, [rbp-8]
    pop rbx
    pop rbp
    ret

; kp_coro_switch: rcx = context to resume -> returns when a later switch resumes the caller's context; volatile
kp_coro_switch:
    mov r8, rcx
    mov rax, [coro_current]
    mov [rax], rsp
    ; the collector scans the stack that is left from here up: its owner notes the place
    mov rdx, [rax+1640]
    test rdx, rdx
    jz short .sw_main
    mov [rdx+1632], rsp
    jmp short .sw_saved
.sw_main:
    mov [gc_main_low], rsp
.sw_saved:
    mov [rax+8], rbx
    mov [rax+16], rbp
    mov [rax+24], rsi
    mov [rax+32], rdi
    mov [rax+40], r12
    mov [rax+48], r13
    mov [rax+56], r14
    mov [rax+64], r15
    mov rdx, [g_exc_top]
    mov [rax+80], rdx
    lea rsi, [g_exc_rbp]
    lea rdi, [rax+88]
    mov ecx, 64
    rep movsq
    lea rsi, [g_exc_rsp]
    lea rdi, [rax+600]
    mov ecx, 64
    rep movsq
    lea rsi, [g_exc_tgt]
    lea rdi, [rax+1112]
    mov ecx, 64
    rep movsq
    mov [coro_current], r8
    mov rdx, [r8+80]
    mov [g_exc_top], rdx
    lea rsi, [r8+88]
    lea rdi, [g_exc_rbp]
    mov ecx, 64
    rep movsq
    lea rsi, [r8+600]
    lea rdi, [g_exc_rsp]
    mov ecx, 64
    rep movsq
    lea rsi, [r8+1112]
    lea rdi, [g_exc_tgt]
    mov ecx, 64
    rep movsq
    mov rsp, [r8]
    mov rbx, [r8+8]
    mov rbp, [r8+16]
    mov rsi, [r8+24]
    mov rdi, [r8+32]
    mov r12, [r8+40]
    mov r13, [r8+48]
    mov r14, [r8+56]
    mov r15, [r8+64]
    ret

; kp_coro_spawn: rcx = entry address of a function without parameters; queues it as a new coroutine; volatile
kp_coro_spawn:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 32
    mov rsi, rcx
    mov ecx, 1664
    call kp_alloc
    mov rbx, rax
    ; the stack, from low to high: one reserved page, so that a runaway write faults instead
    ; of overwriting other memory; a 16 KiB red zone whose top page is a guard page, so that
    ; an overflow raises an exception with room below it for the handler to run; then the
    ; 65536 usable bytes. The guard page's address is kept after the context's saved arrays.
    xor ecx, ecx
    mov edx, 86016
    mov r8d, 0x2000
    mov r9d, 1
    call VirtualAlloc
    test rax, rax
    jz near kp_oom
    lea rcx, [rax+4096]
    mov edx, 81920
    mov r8d, 0x1000
    mov r9d, 4
    call VirtualAlloc
    test rax, rax
    jz near kp_oom
    lea rcx, [rax+12288]
    mov [rbx+1624], rcx
    mov edx, 4096
    mov r8d, 0x1000
    mov r9d, 0x104
    call VirtualAlloc
    test rax, rax
    jz near kp_oom
    add rax, 4096
    ; the first switch returns into the entry; a plain return from it lands in kp_coro_exit;
    ; the four zero words above stand in for arguments, so that even a function spawned with
    ; parameters reads inside the stack
    lea rdx, [rax+65536-48]
    mov [rdx], rsi
    lea rcx, [kp_coro_exit]
    mov [rdx+8], rcx
    mov [rbx], rdx
    ; after the guard page's address: where its stack was left (at 1632), the owner of that
    ; stack (itself, at 1640) and the links of the live coroutines (next at 1648, previous at
    ; 1656), whose stacks the collector scans
    mov [rbx+1632], rdx
    mov [rbx+1640], rbx
    mov rax, [gc_coros]
    mov [rbx+1648], rax
    test rax, rax
    jz short .cs_live
    mov [rax+1656], rbx
.cs_live:
    mov [gc_coros], rbx
    cmp qword [coro_ready], 0
    jne short .cs_queue
    mov ecx, 8
    call kp_list_new
    mov [coro_ready], rax
.cs_queue:
    mov rcx, [coro_ready]
    mov rdx, rbx
    call kp_list_push
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_coro_yield: no argument; runs the scheduler, returns when it resumes us (at once outside coroutines); volatile
kp_coro_yield:
    mov rcx, [sched_ctx]
    test rcx, rcx
    jz short .cy_none
    cmp rcx, [coro_current]
    je short .cy_none
    call kp_coro_switch
.cy_none: ret

; kp_coro_finish: no argument, rax = result; ends the coroutine (or returns from a called one); changes r10
kp_coro_finish:
    ; only a spawned function's own frame has kp_coro_exit as its return address; any other
    ; caller (a direct call, from the main program or inside a coroutine) gets an ordinary
    ; return of that function with rax kept
    lea r10, [kp_coro_exit]
    cmp [rbp+8], r10
    je short kp_coro_exit
    mov rsp, rbp
    pop rbp
    ret

; kp_coro_exit: no argument; return address of every spawned function: finishes the coroutine; never returns
kp_coro_exit:
    mov rax, [coro_current]
    mov qword [rax+72], 1
    mov rcx, [sched_ctx]
    call kp_coro_switch
    jmp short kp_coro_exit

; kp_run_coroutines: no argument; runs the queued coroutines, the last queued first, until none is left; volatile
kp_run_coroutines:
    ; the state of an enclosing scheduler is kept, so a coroutine may run coroutines too
    push rbx
    push rsi
    push rdi
    mov rsi, [sched_ctx]
    mov rdi, [coro_current]
    mov ecx, 1664
    call kp_alloc
    mov [sched_ctx], rax
    mov [coro_current], rax
    ; a scheduler started inside a coroutine runs on that coroutine's stack, so it shares
    ; the coroutine's guard page and stack owner (0 on the main stack)
    test rdi, rdi
    jz short .rn_next
    mov rcx, [rdi+1624]
    mov [rax+1624], rcx
    mov rcx, [rdi+1640]
    mov [rax+1640], rcx
.rn_next:
    mov rcx, [coro_ready]
    test rcx, rcx
    jz short .rn_done
    cmp qword [rcx], 0
    je short .rn_done
    call kp_list_pop
    mov rbx, rax
    mov rcx, rax
    call kp_coro_switch
    cmp qword [rbx+72], 1
    jne short .rn_again
    mov rcx, rbx
    call kp_coro_release
    jmp short .rn_next
.rn_again:
    mov rcx, [coro_ready]
    mov rdx, rbx
    call kp_list_push
    jmp short .rn_next
.rn_done:
    mov [sched_ctx], rsi
    mov [coro_current], rdi
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_writefile: rcx = path, rdx = text -> rax = 1, the file replaced by the text, or kp_nofile; volatile
kp_writefile:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 64
    mov rsi, rdx
    mov edx, 0x40000000
    xor r8d, r8d
    xor r9d, r9d
    mov qword [rsp+32], 2
    mov qword [rsp+40], 0
    mov qword [rsp+48], 0
    call CreateFileA
    cmp rax, -1
    je near kp_nofile
    mov rbx, rax
    mov rcx, rsi
    call kp_strlen
    mov rcx, rbx
    mov rdx, rsi
    mov r8, rax
    lea r9, [written]
    mov qword [rsp+32], 0
    call WriteFile
    mov rcx, rbx
    call CloseHandle
    mov eax, 1
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_list_new: rcx = capacity (below 1 is raised to 1) -> rax = new empty list; changes rax, rcx, r10, r11
kp_list_new:
    push rbx
    mov rbx, rcx
    test rbx, rbx
    jg short .ln_sized
    mov ebx, 1
.ln_sized:
    cmp rbx, 0x10000000
    ja near kp_oom
    mov ecx, 24
    call kp_alloc
    mov r11, rax
    lea rcx, [rbx*8]
    call kp_alloc
    mov [r11+8], rbx
    mov [r11+16], rax
    mov rax, r11
    pop rbx
    ret

; kp_list_push: rcx = list, rdx = value -> rax = the same list with the value appended (grows by doubling); volatile
kp_list_push:
    push rbx
    push rsi
    mov rbx, rcx
    mov rsi, rdx
    mov rax, [rbx]
    cmp rax, [rbx+8]
    jb short .lp_store
    mov rcx, [rbx+16]
    mov rdx, rax
    mov r8, [rbx+8]
    add r8, r8
    call kp_grow_words
    mov [rbx+16], rax
    shl qword [rbx+8], 1
.lp_store:
    mov rcx, [rbx+16]
    mov rax, [rbx]
    mov [rcx+rax*8], rsi
    inc rax
    mov [rbx], rax
    mov rax, rbx
    pop rsi
    pop rbx
    ret

; kp_grow_words: rcx = block, rdx = words used, r8 = new slots -> rax = new block, same words; changes rax, rcx, r9, r10
kp_grow_words:
    mov r9, rcx
    lea rcx, [r8*8]
    call kp_alloc
    xor ecx, ecx
.gw_next:
    cmp rcx, rdx
    jae short .gw_done
    mov r10, [r9+rcx*8]
    mov [rax+rcx*8], r10
    inc rcx
    jmp short .gw_next
.gw_done: ret

; kp_list_get: rcx = list, rdx = index -> rax = item, kp_oob unless 0 <= index < count; changes rax
kp_list_get:
    call kp_check_list
    cmp rdx, [rcx]
    jae near kp_oob
    mov rax, [rcx+16]
    mov rax, [rax+rdx*8]
    ret

; kp_list_set: rcx = list, rdx = index, r8 = value; stores it, kp_oob unless 0 <= index < count; changes rax
kp_list_set:
    call kp_check_list
    cmp rdx, [rcx]
    jae near kp_oob
    mov rax, [rcx+16]
    mov [rax+rdx*8], r8
    ret

; kp_check_list: rcx = list; returns when it lies in the heap, where every list lives, else
; kp_oob (a number taken as a list, such as an int indexed); changes rax
kp_check_list:
    cmp rcx, [heap_base]
    jb near kp_oob
    cmp rcx, [heap_cur]
    jae near kp_oob
    ret

; kp_list_pop: rcx = list -> rax = its last item, removed; kp_empty on an empty list; changes rax, rdx
kp_list_pop:
    mov rax, [rcx]
    test rax, rax
    jz near kp_empty
    dec rax
    mov [rcx], rax
    mov rdx, [rcx+16]
    mov rax, [rdx+rax*8]
    ret

; kp_init_argv: no argument; splits the command line after the program's name into the text list g_argv; volatile
kp_init_argv:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    sub rsp, 32
    call kp_guard_init
    call kp_heap_init
    call GetCommandLineA
    mov rsi, rax
    cmp byte [rsi], 34
    jne short .ia_plain_name
    inc rsi
.ia_quoted_name:
    mov al, [rsi]
    test al, al
    jz short .ia_list
    inc rsi
    cmp al, 34
    jne short .ia_quoted_name
    jmp short .ia_list
.ia_plain_name:
    mov al, [rsi]
    test al, al
    jz short .ia_list
    cmp al, 32
    je short .ia_list
    inc rsi
    jmp short .ia_plain_name
.ia_list:
    mov ecx, 4
    call kp_list_new
    mov rbx, rax
    mov [g_argv], rax
.ia_next:
    mov al, [rsi]
    cmp al, 32
    jne short .ia_arg
    inc rsi
    jmp short .ia_next
.ia_arg:
    test al, al
    jz near .ia_done
    ; edi = 1 for a quoted argument; r12..rsi are its bytes once the scan stops
    xor edi, edi
    cmp al, 34
    jne short .ia_start
    mov edi, 1
    inc rsi
.ia_start:
    mov r12, rsi
    ; r8d counts the backslashes just passed: a quote after an odd number of them is part
    ; of the argument, as the C runtime's quoting (and wine's) writes a quote inside one
    xor r8d, r8d
.ia_scan:
    mov al, [rsi]
    test al, al
    jz short .ia_copy
    cmp al, 92
    je short .ia_backslash
    test edi, edi
    jz short .ia_plain
    cmp al, 34
    jne short .ia_more
    test r8d, 1
    jz short .ia_copy
    jmp short .ia_more
.ia_plain:
    cmp al, 32
    je short .ia_copy
.ia_more:
    xor r8d, r8d
    inc rsi
    jmp short .ia_scan
.ia_backslash:
    inc r8d
    inc rsi
    jmp short .ia_scan
.ia_copy:
    ; the block holds the whole argument, however long; rcx reads, r9 writes
    mov rdx, rsi
    sub rdx, r12
    lea rcx, [rdx+1]
    call kp_alloc_text
    xor ecx, ecx
    xor r9d, r9d
.ia_byte:
    cmp rcx, rdx
    je short .ia_end
    mov r8b, [r12+rcx]
    cmp r8b, 92
    je short .ia_run
    mov [rax+r9], r8b
    inc r9
    inc rcx
    jmp short .ia_byte
.ia_run:
    ; a run of backslashes ends at r10; right before a quote only every second one is kept
    mov r10, rcx
.ia_run_next:
    inc r10
    cmp r10, rdx
    je short .ia_run_end
    cmp byte [r12+r10], 92
    je short .ia_run_next
.ia_run_end:
    mov r11, r10
    sub r11, rcx
    mov rcx, r10
    cmp byte [r12+r10], 34
    jne short .ia_run_copy
    shr r11, 1
.ia_run_copy:
    test r11, r11
    jz short .ia_byte
    mov byte [rax+r9], 92
    inc r9
    dec r11
    jmp short .ia_run_copy
.ia_end:
    mov byte [rax+r9], 0
    test edi, edi
    jz short .ia_push
    cmp byte [rsi], 34
    jne short .ia_push
    inc rsi
.ia_push:
    mov rcx, rbx
    mov rdx, rax
    call kp_list_push
    jmp near .ia_next
.ia_done:
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_guard_init: no argument; installs kp_stack_fault as the first vectored exception handler,
; so that a stack overflow becomes the "out of memory" runtime error instead of a silent death.
; AddVectoredExceptionHandler is found in the loaded KERNEL32.DLL's export table because the
; program imports only a fixed set of functions. Nothing happens if it cannot be found; volatile
kp_guard_init:
    push rbp
    mov rbp, rsp
    and rsp, -16
    ; shadow area, then a module name at [rsp+32] and a function name at [rsp+64] (32 bytes each)
    sub rsp, 96
    mov rax, 'KERNEL32'
    mov [rsp+32], rax
    mov dword [rsp+40], '.DLL'
    mov byte [rsp+44], 0
    mov rax, 'AddVecto'
    mov [rsp+64], rax
    mov rax, 'redExcep'
    mov [rsp+72], rax
    mov rax, 'tionHand'
    mov [rsp+80], rax
    mov dword [rsp+88], 'ler'
    lea rcx, [rsp+32]
    lea rdx, [rsp+64]
    call kp_resolve
    test rax, rax
    jz short .gi_done
    mov ecx, 1
    lea rdx, [kp_stack_fault]
    call rax
.gi_done:
    mov rsp, rbp
    pop rbp
    ret

; kp_resolve: rcx = upper-case ASCII module file name, rdx = function name -> rax = the address
; of that function of the loaded module, following forwards to other modules (as wine's
; kernel32 forwards to ntdll), or 0 when it cannot be found; volatile
kp_resolve:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    ; [rsp] holds the module name of a forward (32 bytes)
    sub rsp, 32
    mov r12, rdx
    call kp_find_module
    test rax, rax
    jz short .rv_done
    mov rcx, rax
    mov rdx, r12
    call kp_find_export
    ; ebx counts the forwards still followed, against a cycle of forwards
    mov ebx, 4
.rv_follow:
    test rax, rax
    jz short .rv_done
    test edx, edx
    jz short .rv_done
    ; rax = a forward "MODULE.Name": its upper-cased module name plus ".DLL" goes to [rsp]
    mov rsi, rax
    dec ebx
    jz short .rv_none
    mov rdi, rsp
    xor ecx, ecx
.rv_module:
    mov al, [rsi]
    test al, al
    jz short .rv_none
    inc rsi
    cmp al, '.'
    je short .rv_module_end
    cmp ecx, 26
    jae short .rv_none
    cmp al, 'a'
    jb short .rv_module_char
    cmp al, 'z'
    ja short .rv_module_char
    sub al, 32
.rv_module_char:
    mov [rdi+rcx], al
    inc ecx
    jmp short .rv_module
.rv_module_end:
    mov dword [rdi+rcx], '.DLL'
    mov byte [rdi+rcx+4], 0
    mov r12, rsi
    mov rcx, rdi
    call kp_find_module
    test rax, rax
    jz short .rv_done
    mov rcx, rax
    mov rdx, r12
    call kp_find_export
    jmp short .rv_follow
.rv_none:
    xor eax, eax
.rv_done:
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_find_module: rcx = upper-case ASCII file name -> rax = base of the loaded module of that
; name (compared without regard to case), or 0; walks the process's loaded-module list; changes rax, rdx, r8-r11
kp_find_module:
    mov rax, [gs:0x60]
    mov rax, [rax+0x18]
    lea r8, [rax+0x20]
    mov r9, [r8]
.fm_next:
    cmp r9, r8
    je short .fm_none
    ; r9 = the entry's link in load order: its base name has its length in bytes at +0x48 and
    ; its UTF-16 characters at [+0x50]
    movzx r10d, word [r9+0x48]
    mov r11, [r9+0x50]
    xor edx, edx
.fm_char:
    lea rax, [rdx*2]
    cmp rax, r10
    jae short .fm_end
    movzx eax, word [r11+rdx*2]
    cmp eax, 'a'
    jb short .fm_compare
    cmp eax, 'z'
    ja short .fm_compare
    sub eax, 32
.fm_compare:
    cmp eax, 127
    ja short .fm_skip
    cmp al, [rcx+rdx]
    jne short .fm_skip
    inc rdx
    jmp short .fm_char
.fm_end:
    cmp byte [rcx+rdx], 0
    jne short .fm_skip
    mov rax, [r9+0x20]
    ret
.fm_skip:
    mov r9, [r9]
    jmp short .fm_next
.fm_none:
    xor eax, eax
    ret

; kp_find_export: rcx = module base, rdx = function name -> rax = its address, or 0 when the
; module does not export it by that name; edx = 1 when rax is a forward text "MODULE.Name"
; instead of code; changes rax, rcx, rdx, r8-r11
kp_find_export:
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    mov rbx, rcx
    mov r12, rdx
    mov eax, [rbx+0x3c]
    add rax, rbx
    ; the export directory's place and size, from the PE32+ optional header
    mov r13d, [rax+0x88]
    mov r11d, [rax+0x8c]
    test r13, r13
    jz short .fe_none
    lea r10, [rbx+r13]
    mov r9d, [r10+0x18]
    mov r8d, [r10+0x20]
    add r8, rbx
    xor ecx, ecx
.fe_name:
    cmp rcx, r9
    jae short .fe_none
    mov esi, [r8+rcx*4]
    add rsi, rbx
    mov rdi, r12
.fe_byte:
    mov al, [rsi]
    cmp al, [rdi]
    jne short .fe_other
    test al, al
    jz short .fe_found
    inc rsi
    inc rdi
    jmp short .fe_byte
.fe_other:
    inc rcx
    jmp short .fe_name
.fe_found:
    mov eax, [r10+0x24]
    add rax, rbx
    movzx eax, word [rax+rcx*2]
    mov edx, [r10+0x1c]
    add rdx, rbx
    mov eax, [rdx+rax*4]
    ; an address inside the export directory is a forward text
    mov rsi, rax
    sub rsi, r13
    xor edx, edx
    cmp rsi, r11
    setb dl
    add rax, rbx
    jmp short .fe_done
.fe_none:
    xor eax, eax
    xor edx, edx
.fe_done:
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_stack_fault: rcx = EXCEPTION_POINTERS of an exception -> eax = -1 to resume the thread
; at kp_stack_rearm for an overflow of the main stack (0xC00000FD), or at kp_coro_rearm for
; an overflow of a coroutine's stack (0x80000001, its guard page touched while the stack
; pointer lies in its red zone), else 0 to let the next handler look at it. The overflowing
; stack has little room left, so the thread resumes on a part of its stack whose frames are
; abandoned anyway: 16 KiB below the top of the stack, or lower, just below the stack pointer
; of the innermost try, whose frames above still live; changes rax, rdx, r10
kp_stack_fault:
    mov rax, [rcx]
    cmp dword [rax], 0xC00000FD
    je short .sf_main
    cmp dword [rax], 0x80000001
    jne near .sf_pass
    mov rax, [coro_current]
    test rax, rax
    jz near .sf_pass
    mov r10, [rax+1624]
    test r10, r10
    jz near .sf_pass
    ; the red zone runs from 12 KiB below the guard page to its end, where the usable stack
    ; begins; a push from that very end faults with the stack pointer still there
    mov rdx, [rcx+8]
    mov rdx, [rdx+0x98]
    sub rdx, r10
    add rdx, 12288
    cmp rdx, 16384
    ja short .sf_pass
    ; the top of the usable stack lies 69632 bytes above the guard page
    lea rdx, [r10+69632-16384]
    call .sf_below_try
    ; a try saved too near the bottom of the usable stack leaves no room there: run below
    ; the guard page instead, in the rest of the red zone
    add r10, 4096+2048
    cmp rdx, r10
    jae short .sf_coro
    lea rdx, [r10-4096-2048]
.sf_coro:
    lea r10, [kp_coro_rearm]
    jmp short .sf_resume
.sf_main:
    mov rdx, [gs:0x08]
    sub rdx, 16384
    call .sf_below_try
    lea r10, [kp_stack_rearm]
.sf_resume:
    and rdx, -16
    mov rax, [rcx+8]
    mov [rax+0x98], rdx
    mov [rax+0xf8], r10
    mov eax, -1
    ret
.sf_pass:
    xor eax, eax
    ret
; rdx = resume point -> rdx lowered to 128 bytes below the innermost try's stack pointer
; when that lies lower; changes rax
.sf_below_try:
    mov rax, [g_exc_top]
    test rax, rax
    jz short .sf_kept
    push r10
    lea r10, [g_exc_rsp]
    mov rax, [r10+rax*8-8]
    pop r10
    sub rax, 128
    cmp rax, rdx
    jae short .sf_kept
    mov rdx, rax
.sf_kept: ret

; kp_stack_rearm: entered with a 16-byte aligned stack instead of called after a stack
; overflow; the overflow used up the stack's guard page, without which the next overflow
; would kill the program silently. So one page 16 KiB above the lowest address of the stack
; (gs:[0x1478]) becomes a guard page again, and the overflow is the "out of memory" error.
kp_stack_rearm:
    sub rsp, 32
    mov rcx, [gs:0x1478]
    add rcx, 16384
    mov edx, 4096
    mov r8d, 0x1000
    mov r9d, 0x104
    call VirtualAlloc
    jmp near kp_oom

; kp_coro_rearm: like kp_stack_rearm, after an overflow of the running coroutine's stack:
; its guard page (kept in its context) becomes a guard page again, then "out of memory".
kp_coro_rearm:
    sub rsp, 32
    mov rax, [coro_current]
    mov rcx, [rax+1624]
    mov edx, 4096
    mov r8d, 0x1000
    mov r9d, 0x104
    call VirtualAlloc
    jmp near kp_oom

; kp_exc_push: rcx = catch address; records it with the caller's rbp, rsp (65th: kp_oom); changes only rax, r10, r11
kp_exc_push:
    ; the arrays hold 64 handlers; a 65th raises "out of memory", caught by the 64th
    mov rax, [g_exc_top]
    cmp rax, 64
    jae near kp_oom
    lea r10, [g_exc_rbp]
    mov [r10+rax*8], rbp
    lea r10, [g_exc_rsp]
    lea r11, [rsp+8]
    mov [r10+rax*8], r11
    lea r10, [g_exc_tgt]
    mov [r10+rax*8], rcx
    inc rax
    mov [g_exc_top], rax
    ret

; kp_exc_pop: no argument; removes the innermost handler, if any; changes rax
kp_exc_pop:
    mov rax, [g_exc_top]
    test rax, rax
    jz short .xp_done
    dec rax
    mov [g_exc_top], rax
.xp_done: ret

; kp_sock_listen: rcx = TCP port -> rax = socket listening on every local IPv4 address (answers unchecked); volatile
kp_sock_listen:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 48
    mov rsi, rcx
    mov ecx, 0x0202
    lea rdx, [wsadata]
    call WSAStartup
    mov ecx, 2
    mov edx, 1
    mov r8d, 6
    call socket
    mov rbx, rax
    ; the address record at [rsp+32]: family 2, port in network order, address 0, 8 zeros
    mov word [rsp+32], 2
    mov eax, esi
    rol ax, 8
    mov [rsp+34], ax
    mov dword [rsp+36], 0
    mov qword [rsp+40], 0
    mov rcx, rbx
    lea rdx, [rsp+32]
    mov r8d, 16
    call bind
    ; the longest queue of waiting clients the system allows (SOMAXCONN): with a queue of 8,
    ; a ninth client arriving at once has its connection retried a second later
    mov rcx, rbx
    mov edx, 0x7fffffff
    call listen
    mov rax, rbx
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_sock_accept: rcx = listening socket -> rax = connected socket (waits for a client); volatile
kp_sock_accept:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 32
    xor edx, edx
    xor r8d, r8d
    call accept
    mov rsp, rbp
    pop rbp
    ret

; kp_sock_recv: rcx = socket -> rax = new text of at most 4095 received bytes (empty: peer closed or error); volatile
kp_sock_recv:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 32
    mov rsi, rcx
    mov ecx, 4096
    call kp_alloc_text
    mov rbx, rax
    mov rcx, rsi
    mov rdx, rax
    mov r8d, 4095
    xor r9d, r9d
    call recv
    test eax, eax
    jg short .sr_got
    xor eax, eax
.sr_got:
    mov eax, eax
    mov byte [rbx+rax], 0
    mov rax, rbx
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_sock_send: rcx = socket, rdx = text -> rax = bytes sent (send's answer, -1 on an error); volatile
kp_sock_send:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 32
    mov rbx, rcx
    mov rsi, rdx
    mov rcx, rdx
    call kp_strlen
    mov rcx, rbx
    mov rdx, rsi
    mov r8, rax
    xor r9d, r9d
    call send
    movsxd rax, eax
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_sock_close: rcx = socket -> rax = closesocket's answer; shuts down the sending side first; volatile
kp_sock_close:
    push rbp
    mov rbp, rsp
    push rbx
    and rsp, -16
    sub rsp, 32
    mov rbx, rcx
    mov edx, 1
    call shutdown
    mov rcx, rbx
    call closesocket
    movsxd rax, eax
    lea rsp, [rbp-8]
    pop rbx
    pop rbp
    ret

; kp_sock_wait: rcx = list of sockets to read from (or accept on), rdx = list of sockets to
; send on, r8 = the most milliseconds to wait (negative: no limit) -> rax = new list of the
; sockets that are ready: those of the first list that have data, a waiting client, the end of
; the connection or an error, then those of the second that can take more data; the empty list
; when the time ran out, when both lists are empty (at once) or when select fails. select is
; found in the loaded WS2_32.DLL at the first call (the program's fixed imports lack it);
; without it every socket is given as ready; volatile
kp_sock_wait:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    push r14
    and rsp, -16
    ; shadow area, the fifth argument at [rsp+32], the time limit or a name at [rsp+48]
    sub rsp, 64
    mov rbx, rcx
    mov rsi, rdx
    mov r13, r8
    mov rcx, rbx
    call kp_check_list
    mov rcx, rsi
    call kp_check_list
    mov rcx, [rbx]
    add rcx, [rsi]
    call kp_list_new
    mov r14, rax
    mov rax, [rbx]
    or rax, [rsi]
    jz near .sw_done
    ; the two sets as select takes them: a 32-bit count (padded to 8 bytes), then the sockets
    mov rcx, rbx
    call kp_fd_set
    mov rdi, rax
    mov rcx, rsi
    call kp_fd_set
    mov r12, rax
    mov rax, [ws_select]
    test rax, rax
    jnz short .sw_select
    mov rax, 'select'
    mov [rsp+48], rax
    lea rcx, [rsp+48]
    call kp_ws2_proc
    mov [ws_select], rax
    test rax, rax
    jnz short .sw_select
    ; no select: the sets stay whole, so every socket is given as ready
    jmp short .sw_collect
.sw_select:
    mov r10, rax
    ; the time limit {seconds, microseconds}, 32 bits each; none for a negative count
    xor r11d, r11d
    test r13, r13
    js short .sw_call
    mov rax, r13
    xor edx, edx
    mov ecx, 1000
    div rcx
    mov ecx, 0x7fffffff
    cmp rax, rcx
    cmova rax, rcx
    mov [rsp+48], eax
    imul edx, edx, 1000
    mov [rsp+52], edx
    lea r11, [rsp+48]
.sw_call:
    mov [rsp+32], r11
    xor ecx, ecx
    mov rdx, rdi
    cmp qword [rbx], 0
    jne short .sw_reads
    xor edx, edx
.sw_reads:
    mov r8, r12
    cmp qword [rsi], 0
    jne short .sw_writes
    xor r8d, r8d
.sw_writes:
    xor r9d, r9d
    call r10
    test eax, eax
    js short .sw_done
.sw_collect:
    mov rcx, rdi
    call .sw_append
    mov rcx, r12
    call .sw_append
.sw_done:
    mov rax, r14
    lea rsp, [rbp-48]
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret
; rcx = a set: its sockets are appended to the result list in r14
.sw_append:
    push rbx
    push rsi
    push rdi
    mov rsi, rcx
    mov edi, [rsi]
    xor ebx, ebx
.sw_item:
    cmp rbx, rdi
    jae short .sw_appended
    mov rcx, r14
    mov rdx, [rsi+rbx*8+8]
    call kp_list_push
    inc rbx
    jmp short .sw_item
.sw_appended:
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_fd_set: rcx = list of sockets -> rax = new block: the count as 32 bits, 4 bytes of padding,
; then the sockets, 8 bytes each (the layout of a sockets-library set of any size); volatile
kp_fd_set:
    push rbx
    mov rbx, rcx
    mov rcx, [rbx]
    lea rcx, [rcx*8+8]
    call kp_alloc
    mov rcx, [rbx]
    mov [rax], ecx
    mov rdx, [rbx+16]
    xor r8d, r8d
.fs_next:
    cmp r8, rcx
    jae short .fs_done
    mov r9, [rdx+r8*8]
    mov [rax+r8*8+8], r9
    inc r8
    jmp short .fs_next
.fs_done:
    pop rbx
    ret

; kp_sock_nonblocking: rcx = socket -> rax = 0 when it is now non-blocking, else -1: from then on
; accept, recv and send on it return at once instead of waiting (ioctlsocket with FIONBIO,
; found in the loaded WS2_32.DLL at the first call); volatile
kp_sock_nonblocking:
    push rbp
    mov rbp, rsp
    push rbx
    and rsp, -16
    ; shadow area, then a name or the mode word at [rsp+32]
    sub rsp, 48
    mov rbx, rcx
    mov rax, [ws_ioctl]
    test rax, rax
    jnz short .nb_call
    mov rax, 'ioctlsoc'
    mov [rsp+32], rax
    mov dword [rsp+40], 'ket'
    lea rcx, [rsp+32]
    call kp_ws2_proc
    mov [ws_ioctl], rax
    test rax, rax
    jz short .nb_fail
.nb_call:
    mov dword [rsp+32], 1
    mov rcx, rbx
    mov edx, 0x8004667E
    lea r8, [rsp+32]
    call rax
    test eax, eax
    jnz short .nb_fail
    xor eax, eax
    jmp short .nb_done
.nb_fail:
    mov rax, -1
.nb_done:
    lea rsp, [rbp-8]
    pop rbx
    pop rbp
    ret

; kp_sock_error: no argument -> rax = the sockets library's code for the last socket call that
; failed (WSAGetLastError): 10035 when a non-blocking call would have had to wait; volatile
kp_sock_error:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 32
    call WSAGetLastError
    mov eax, eax
    mov rsp, rbp
    pop rbp
    ret

; kp_ws2_proc: rcx = function name -> rax = its address in the loaded WS2_32.DLL, or 0; volatile
kp_ws2_proc:
    push rbp
    mov rbp, rsp
    sub rsp, 16
    mov rax, 'WS2_32.D'
    mov [rsp], rax
    mov dword [rsp+8], 'LL'
    mov rdx, rcx
    mov rcx, rsp
    call kp_resolve
    mov rsp, rbp
    pop rbp
    ret

; kp_map_new: rcx = requested capacity (32 bits, below 4 raised to 4) -> rax = new empty map; volatile
kp_map_new:
    ; after the four words that generated code knows (count, capacity, keys, values) the
    ; header holds a hash index of the keys: at offset 32 a block of 32-bit slots (0 = free,
    ; else entry index + 1), at offset 40 the slot count minus 1 (a power of two, at least
    ; twice the capacity, so that a probe always meets a free slot)
    push rbx
    push rsi
    mov ebx, ecx
    cmp ecx, 4
    jge short .mn_sized
    mov ebx, 4
.mn_sized:
    ; far beyond the heap: refuse before the block sizes overflow
    cmp rbx, 0x1000000
    ja near kp_oom
    mov ecx, 48
    call kp_alloc
    mov rsi, rax
    lea rcx, [rbx*8]
    call kp_alloc
    mov [rsi+16], rax
    lea rcx, [rbx*8]
    call kp_alloc
    mov [rsi+24], rax
    mov rcx, rsi
    mov rdx, rbx
    call kp_map_index
    mov [rsi+8], rbx
    mov rax, rsi
    pop rsi
    pop rbx
    ret

; kp_map_hash: rcx = text -> rax = 64-bit FNV-1a hash of its bytes; changes rax, rcx, r8, r9
kp_map_hash:
    mov rax, 0xCBF29CE484222325
    mov r8, 0x100000001B3
.mh_next:
    movzx r9d, byte [rcx]
    test r9d, r9d
    jz short .mh_done
    xor rax, r9
    imul rax, r8
    inc rcx
    jmp short .mh_next
.mh_done: ret

; kp_map_index: rcx = map, rdx = capacity to plan for; builds a hash index of its keys into the header; volatile
kp_map_index:
    push rbx
    push rsi
    push rdi
    push r12
    mov rbx, rcx
    lea rcx, [rdx*2-1]
    bsr rcx, rcx
    inc ecx
    mov r12d, 1
    shl r12, cl
    lea rcx, [r12*4]
    call kp_alloc_text
    mov rsi, rax
    dec r12
    xor edi, edi
.mi_next:
    cmp rdi, [rbx]
    jge short .mi_store
    mov rcx, [rbx+16]
    mov rcx, [rcx+rdi*8]
    call kp_map_hash
.mi_probe:
    and rax, r12
    cmp dword [rsi+rax*4], 0
    je short .mi_put
    inc rax
    jmp short .mi_probe
.mi_put:
    lea ecx, [edi+1]
    mov [rsi+rax*4], ecx
    inc rdi
    jmp short .mi_next
.mi_store:
    mov [rbx+32], rsi
    mov [rbx+40], r12
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_map_find: rcx = map, rdx = key -> rax = index of the equal key or -1, rdx = its slot or the free one; volatile
kp_map_find:
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    mov rbx, rcx
    mov rsi, rdx
    mov rcx, rdx
    call kp_map_hash
    mov r12, [rbx+40]
    and rax, r12
    mov rdi, rax
.mf_probe:
    mov rax, [rbx+32]
    mov eax, [rax+rdi*4]
    test eax, eax
    jz short .mf_none
    dec eax
    mov r13, rax
    mov rcx, [rbx+16]
    mov rcx, [rcx+r13*8]
    mov rdx, rsi
    call kp_streq
    test eax, eax
    jnz short .mf_found
    inc rdi
    and rdi, r12
    jmp short .mf_probe
.mf_none:
    mov r13, -1
.mf_found:
    mov rax, r13
    mov rdx, rdi
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_map_set: rcx = map, rdx = key, r8 = value -> rax = the same map; sets in place or appends (doubling); volatile
kp_map_set:
    push rbx
    push rsi
    push rdi
    push r12
    mov rbx, rcx
    mov rsi, rdx
    mov r12, r8
    call kp_map_find
    test rax, rax
    js short .ms_new
    mov rcx, [rbx+24]
    mov [rcx+rax*8], r12
    jmp short .ms_done
.ms_new:
    mov rdi, rdx
    mov rax, [rbx]
    cmp rax, [rbx+8]
    jl short .ms_store
    ; new blocks are stored only once filled, the capacity only once all are in place, so
    ; running out of memory here leaves a consistent map
    mov rcx, [rbx+16]
    mov rdx, rax
    mov r8, [rbx+8]
    add r8, r8
    call kp_grow_words
    mov [rbx+16], rax
    mov rcx, [rbx+24]
    mov rdx, [rbx]
    mov r8, [rbx+8]
    add r8, r8
    call kp_grow_words
    mov [rbx+24], rax
    mov rcx, rbx
    mov rdx, [rbx+8]
    add rdx, rdx
    call kp_map_index
    shl qword [rbx+8], 1
    mov rcx, rbx
    mov rdx, rsi
    call kp_map_find
    mov rdi, rdx
.ms_store:
    mov rax, [rbx]
    mov rcx, [rbx+16]
    mov [rcx+rax*8], rsi
    mov rcx, [rbx+24]
    mov [rcx+rax*8], r12
    inc rax
    mov rcx, [rbx+32]
    mov [rcx+rdi*4], eax
    mov [rbx], rax
.ms_done:
    mov rax, rbx
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_map_get: rcx = map, rdx = key text -> rax = its value, kp_nokey when it is missing; volatile
kp_map_get:
    push rbx
    mov rbx, rcx
    call kp_map_find
    test rax, rax
    js short .mg_missing
    mov rcx, [rbx+24]
    mov rax, [rcx+rax*8]
    pop rbx
    ret
.mg_missing:
    pop rbx
    jmp near kp_nokey

; kp_map_has: rcx = map, rdx = key text -> rax = 1 when the key is present, else 0; volatile
kp_map_has:
    call kp_map_find
    not rax
    shr rax, 63
    ret

; kp_map_keys: rcx = map -> rax = new list of its key texts in insertion order; volatile
kp_map_keys:
    push rbx
    push rsi
    push rdi
    mov rbx, rcx
    mov ecx, 4
    call kp_list_new
    mov rsi, rax
    xor edi, edi
.mk_next:
    cmp rdi, [rbx]
    jge short .mk_done
    mov rcx, [rbx+16]
    mov rdx, [rcx+rdi*8]
    mov rcx, rsi
    call kp_list_push
    inc rdi
    jmp short .mk_next
.mk_done:
    mov rax, rsi
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_print_str: rcx = text; writes it to standard output -> rax = WriteFile's answer; volatile
kp_print_str:
    mov r10, [stdout_h]
    jmp short kp_write_handle

; kp_print_err: rcx = text; writes it to standard error -> rax = WriteFile's answer; volatile
kp_print_err:
    mov r10, [stderr_h]

; kp_write_handle: r10 = handle, rcx = text; one WriteFile call -> rax = its answer; volatile
kp_write_handle:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 48
    call kp_strlen
    mov rdx, rcx
    mov r8, rax
    mov rcx, r10
    lea r9, [written]
    mov qword [rsp+32], 0
    call WriteFile
    mov rsp, rbp
    pop rbp
    ret

; kp_print_int: rcx = integer; writes its decimal text to standard output; volatile
kp_print_int:
    call kp_format_int
    jmp short kp_print_str

; kp_print_int_err: rcx = integer; writes its decimal text to standard error; volatile
kp_print_int_err:
    call kp_format_int
    jmp short kp_print_err

; kp_print_list: rcx = list, dl = 1 for texts; writes {a, b} to standard output (other items as integers); volatile
kp_print_list:
    mov r9, [stdout_h]
.pl_body:
    ; r9 = the handle to write to
    push rbx
    push rsi
    push rdi
    push r12
    mov rbx, rcx
    movzx edi, dl
    mov r12, r9
    lea rcx, [`{`]
    mov r10, r12
    call kp_write_handle
    xor esi, esi
.pl_next:
    cmp rsi, [rbx]
    jge short .pl_done
    test rsi, rsi
    jz short .pl_item
    lea rcx, [`, `]
    mov r10, r12
    call kp_write_handle
.pl_item:
    mov rcx, [rbx+16]
    mov rcx, [rcx+rsi*8]
    test edi, edi
    jnz short .pl_write
    call kp_format_int
.pl_write:
    mov r10, r12
    call kp_write_handle
    inc rsi
    jmp short .pl_next
.pl_done:
    lea rcx, [`}`]
    mov r10, r12
    call kp_write_handle
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_print_list_err: rcx = list, dl = 1 for texts; writes {a, b} to standard error; volatile
kp_print_list_err:
    mov r9, [stderr_h]
    jmp short kp_print_list.pl_body

; ---- The heap and its collector ----------------------------------------------------------
; One reserved address range holds, in this order: the page table (one word per 4 KiB heap page),
; the allocation bits and the mark bits (one bit per 16 heap bytes, set for the first 16 bytes of
; a block), sized for the limit and committed as the heap grows. The heap pages (heap_base up to
; the limit) are reserved and committed piece by piece, each piece right after the last, so that
; start-up reserves little: heap_cur is the end of the pages handed out, heap_end the end of the
; committed ones. The mark stack is a block of its own that the collector makes on first need and
; moves into one twice as large when it is full. A page holds blocks of one size class (22
; classes, 16 to 2048 bytes), or belongs to one large block of whole pages. Page table word: bits
; 0-7 the class, 255 for a large block; bit 8 set when the blocks hold no heap addresses; bit 9
; set on the first page of a large block, whose bits 16 and up count its pages (the other pages
; keep the index of the first one there). Free small blocks are chained through their first word,
; one list per class and kind; free pages form runs (next run, page count in the first page).
; Blocks never move.

; kp_gc_sizes: the block size of each class (class 0 is not used)
kp_gc_sizes:
    dw 0, 16, 32, 48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 672
    dw 816, 1024, 1360, 2048

; kp_alloc_slow: rcx = size, r10 = 1 for a block without heap addresses -> rax = new zeroed
; block; collects when the heap has grown by as much as survived the last collection (or every
; gc_period allocations under KELPA_GC_STRESS); every register but rax is kept, so the collector
; finds what the callers hold in them on this stack
kp_alloc_slow:
    push rbp
    mov rbp, rsp
    push rbx
    push rcx
    push rdx
    push rsi
    push rdi
    push r8
    push r9
    push r10
    push r11
    push r12
    push r13
    push r14
    push r15
    movdqu [rbp-120], xmm0
    movdqu [rbp-136], xmm1
    movdqu [rbp-152], xmm2
    movdqu [rbp-168], xmm3
    movdqu [rbp-184], xmm4
    movdqu [rbp-200], xmm5
    lea rsp, [rbp-200]
    and rsp, -16
    sub rsp, 32
    ; the running stack is scanned from the registers pushed here up: below them lie only
    ; this routine's and the collector's own frames, whose unwritten slots may still hold
    ; addresses left by calls that have ended
    lea rax, [rbp-104]
    mov [gc_scan_from], rax
    mov rbx, rcx
    mov r12, r10
    ; r15 = 1 once this request has collected
    xor r15d, r15d
    cmp qword [gc_countdown], 0
    jg short .as_size
    mov rax, [gc_period]
    mov [gc_countdown], rax
    call kp_gc_collect
    mov r15d, 1
.as_size:
    cmp rbx, 2048
    ja near .as_large
    lea rcx, [rbx+15]
    shr ecx, 4
    lea rax, [gc_class_of]
    movzx r13d, byte [rax+rcx]
    lea rax, [gc_free]
    lea r14, [r12+r13*2]
    lea r14, [rax+r14*8]
    cmp qword [r14], 0
    jne near .as_take
    test r15d, r15d
    jnz short .as_page
    mov rax, [gc_grown]
    cmp rax, [gc_threshold]
    jb short .as_page
    call kp_gc_collect
    mov r15d, 1
    cmp qword [r14], 0
    jne short .as_take
.as_page:
    ; a new page for the class, its blocks chained onto the free list
    mov ecx, 1
    mov edx, r15d
    call kp_gc_pages
    mov rcx, rax
    sub rcx, [heap_base]
    shr rcx, 12
    mov rdx, [gc_pages]
    mov r8, r12
    shl r8, 8
    or r8, r13
    mov [rdx+rcx*8], r8
    lea rcx, [gc_classes]
    mov ecx, [rcx+r13*8]
    lea rdx, [rax+4096]
.as_chain:
    lea r8, [rax+rcx]
    cmp r8, rdx
    ja short .as_take
    mov r8, [r14]
    mov [rax], r8
    mov [r14], rax
    add rax, rcx
    jmp short .as_chain
.as_take:
    mov rax, [r14]
    mov rcx, [rax]
    mov [r14], rcx
    mov rcx, rax
    sub rcx, [heap_base]
    shr rcx, 4
    mov rdx, [gc_alloc_bits]
    bts [rdx], rcx
    lea rcx, [gc_classes]
    mov ecx, [rcx+r13*8]
    shr ecx, 3
    mov rsi, rax
    mov rdi, rax
    xor eax, eax
    rep stosq
    mov rax, rsi
    jmp near .as_done
.as_large:
    ; whole pages; a request beyond the limit can never fit (a negative count among them)
    mov rax, [gc_limit_end]
    sub rax, [heap_base]
    cmp rbx, rax
    ja near kp_oom
    lea r13, [rbx+4095]
    shr r13, 12
    test r15d, r15d
    jnz short .as_pages
    mov rax, [gc_grown]
    cmp rax, [gc_threshold]
    jb short .as_pages
    call kp_gc_collect
    mov r15d, 1
.as_pages:
    mov rcx, r13
    mov edx, r15d
    call kp_gc_pages
    mov rsi, rax
    mov r9d, edx
    ; the first page's word counts the pages, the others name the first page
    sub rax, [heap_base]
    shr rax, 12
    mov r8, [gc_pages]
    mov rcx, r13
    shl rcx, 16
    mov rdx, r12
    shl rdx, 8
    or rcx, rdx
    or rcx, 0x2FF
    mov [r8+rax*8], rcx
    mov rcx, rax
    shl rcx, 16
    or rcx, 0xFF
    lea rdx, [rax+1]
    lea r10, [rax+r13]
.as_rest:
    cmp rdx, r10
    jae short .as_bit
    mov [r8+rdx*8], rcx
    inc rdx
    jmp short .as_rest
.as_bit:
    shl rax, 8
    mov r8, [gc_alloc_bits]
    bts [r8], rax
    ; pages of a free run hold old bytes, fresh ones are zero
    test r9d, r9d
    jnz short .as_large_done
    mov rdi, rsi
    mov rcx, r13
    shl rcx, 9
    xor eax, eax
    rep stosq
.as_large_done:
    mov rax, rsi
.as_done:
    movdqu xmm0, [rbp-120]
    movdqu xmm1, [rbp-136]
    movdqu xmm2, [rbp-152]
    movdqu xmm3, [rbp-168]
    movdqu xmm4, [rbp-184]
    movdqu xmm5, [rbp-200]
    lea rsp, [rbp-104]
    pop r15
    pop r14
    pop r13
    pop r12
    pop r11
    pop r10
    pop r9
    pop r8
    pop rdi
    pop rsi
    pop rdx
    pop rcx
    pop rbx
    pop rbp
    ret

; kp_gc_pages: rcx = page count, rdx = 1 when the request has collected already -> rax = the
; first of that many free pages in a row, rdx = 1 when they are fresh (still zero); first fit
; among the free runs, else the heap grows; at the limit it collects once, then kp_oom; volatile
kp_gc_pages:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    sub rsp, 32
    mov rbx, rcx
    mov r12, rdx
.gp_retry:
    ; rsi = the word that links to the run looked at
    lea rsi, [gc_runs]
.gp_run:
    mov rdi, [rsi]
    test rdi, rdi
    jz short .gp_grow
    mov rax, [rdi+8]
    cmp rax, rbx
    jae short .gp_fit
    mov rsi, rdi
    jmp short .gp_run
.gp_fit:
    ja short .gp_split
    mov rax, [rdi]
    mov [rsi], rax
    mov rax, rdi
    xor edx, edx
    jmp near .gp_count
.gp_split:
    ; a longer run gives its last pages
    sub rax, rbx
    mov [rdi+8], rax
    shl rax, 12
    add rax, rdi
    xor edx, edx
    jmp short .gp_count
.gp_grow:
    mov rcx, rbx
    shl rcx, 12
    add rcx, [heap_cur]
    cmp rcx, [gc_limit_end]
    jbe short .gp_room
    test r12, r12
    jnz near kp_oom
    call kp_gc_collect
    mov r12d, 1
    jmp short .gp_retry
.gp_room:
    cmp rcx, [heap_end]
    jbe short .gp_fresh
    call kp_gc_commit
    test rax, rax
    jnz short .gp_fresh
    ; the addresses after the heap are taken: it cannot grow, as if it had reached its limit
    mov rax, [heap_end]
    mov [gc_limit_end], rax
    jmp short .gp_grow
.gp_fresh:
    mov rax, [heap_cur]
    mov rcx, rbx
    shl rcx, 12
    add rcx, rax
    mov [heap_cur], rcx
    mov edx, 1
.gp_count:
    mov rcx, rbx
    shl rcx, 12
    add [gc_grown], rcx
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_gc_commit: rcx = address the committed heap must reach -> rax = 1 when the heap has grown
; that far (by at least 1 MiB and an eighth of its size, in whole 64 KiB, at most up to the
; limit) and the page table and bits that describe the new pages are committed; rax = 0 when
; the addresses right after the heap are not free; kp_oom when the system has no memory; volatile
kp_gc_commit:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 32
    mov rax, [heap_end]
    sub rax, [heap_base]
    shr rax, 3
    mov edx, 0x100000
    cmp rax, rdx
    cmovb rax, rdx
    add rax, [heap_end]
    cmp rcx, rax
    jae short .cm_end
    mov rcx, rax
.cm_end:
    add rcx, 0xFFFF
    and rcx, -0x10000
    cmp rcx, [gc_limit_end]
    jbe short .cm_go
    mov rcx, [gc_limit_end]
.cm_go:
    mov rbx, rcx
    mov rsi, [heap_end]
    ; the new pages, reserved and committed at the end of the heap or not at all
    mov rcx, rsi
    mov rdx, rbx
    sub rdx, rsi
    mov r8d, 0x3000
    mov r9d, 4
    call VirtualAlloc
    cmp rax, rsi
    je short .cm_tables
    xor eax, eax
    jmp short .cm_done
.cm_tables:
    ; the page table's words and the two bit arrays for the new pages
    mov rcx, rsi
    sub rcx, [heap_base]
    shr rcx, 9
    add rcx, [gc_pages]
    mov rdx, rbx
    sub rdx, rsi
    shr rdx, 9
    call .cm_commit
    mov rcx, rsi
    sub rcx, [heap_base]
    shr rcx, 7
    add rcx, [gc_alloc_bits]
    mov rdx, rbx
    sub rdx, rsi
    shr rdx, 7
    call .cm_commit
    mov rcx, rsi
    sub rcx, [heap_base]
    shr rcx, 7
    add rcx, [gc_mark_bits]
    mov rdx, rbx
    sub rdx, rsi
    shr rdx, 7
    call .cm_commit
    mov [heap_end], rbx
    mov eax, 1
.cm_done:
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret
; rcx = address, rdx = size: commits the pages that hold them, or kp_oom
.cm_commit:
    sub rsp, 40
    mov r8d, 0x1000
    mov r9d, 4
    call VirtualAlloc
    add rsp, 40
    test rax, rax
    jz near kp_oom
    ret

; kp_gc_collect: no argument; marks every block reachable from the roots (the running stack
; from the registers that kp_alloc_slow pushed up; the stacks of the main program and of
; every live coroutine; the program's writable sections: globals, runtime variables, handler
; stacks) and frees the rest; a word is taken as a reference when it points anywhere into a
; live block; volatile
kp_gc_collect:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    push r14
    push r15
    and rsp, -16
    ; [rsp+32] = the owner of the running stack (0: the main stack), [rsp+40] and [rsp+48]
    ; scratch of the root walks
    sub rsp, 64
    ; the registers of the mark loop
    mov r12, [heap_base]
    mov r13, [heap_cur]
    sub r13, r12
    mov r14, [gc_pages]
    mov r15, [gc_alloc_bits]
    mov rbx, [gc_mark_bits]
    lea r10, [gc_classes]
    mov r11, [gc_stack]
    ; lengths kept of texts that this collection may free
    lea rdi, [sl_cache]
    mov ecx, 128
    xor eax, eax
    rep stosq
    ; no marks yet (a collection cut short by an error may have left some)
    mov rdi, rbx
    mov rcx, r13
    shr rcx, 10
    xor eax, eax
    rep stosq
    ; the running stack: a coroutine's (the owner of the current context) or the main one
    xor edx, edx
    mov rax, [coro_current]
    test rax, rax
    jz short .gc_current
    mov rdx, [rax+1640]
.gc_current:
    mov [rsp+32], rdx
    mov rsi, [gc_scan_from]
    call .gc_stack_top
    call .gc_range
    cmp qword [rsp+32], 0
    je short .gc_coros
    mov rsi, [gc_main_low]
    xor edx, edx
    call .gc_stack_top
    call .gc_range
.gc_coros:
    ; every other live coroutine's stack, from where it was left
    mov rax, [gc_coros]
.gc_coro:
    test rax, rax
    jz short .gc_image
    mov [rsp+40], rax
    cmp rax, [rsp+32]
    je short .gc_coro_next
    mov rsi, [rax+1632]
    mov rdx, rax
    call .gc_stack_top
    call .gc_range
.gc_coro_next:
    mov rax, [rsp+40]
    mov rax, [rax+1648]
    jmp short .gc_coro
.gc_image:
    ; the writable sections of the program's image, found through its section table
    mov rax, [gs:0x60]
    mov rax, [rax+0x10]
    mov [rsp+48], rax
    mov ecx, [rax+0x3c]
    add rcx, rax
    movzx edx, word [rcx+6]
    movzx eax, word [rcx+20]
    lea rcx, [rcx+rax+24]
.gc_section:
    test edx, edx
    jz short .gc_drain
    mov [rsp+40], rcx
    mov [rsp+56], rdx
    test dword [rcx+36], 0x80000000
    jz short .gc_section_next
    mov esi, [rcx+12]
    add rsi, [rsp+48]
    mov edi, [rcx+8]
    add rdi, rsi
    call .gc_range
.gc_section_next:
    mov rcx, [rsp+40]
    add rcx, 40
    mov rdx, [rsp+56]
    dec edx
    jmp short .gc_section
.gc_drain:
    ; the blocks marked and not yet looked into
    cmp r11, [gc_stack]
    jbe near kp_gc_sweep
    sub r11, 8
    mov rsi, [r11]
    mov rax, rsi
    sub rax, r12
    shr rax, 12
    mov rcx, [r14+rax*8]
    cmp cl, 0xFF
    je short .gc_drain_large
    movzx ecx, cl
    mov edi, [r10+rcx*8]
    add rdi, rsi
    call .gc_range
    jmp short .gc_drain
.gc_drain_large:
    shr rcx, 16
    shl rcx, 12
    lea rdi, [rsi+rcx]
    call .gc_range
    jmp short .gc_drain
; rdx = owner of a stack (0: the main stack) -> rdi = the end of that stack
.gc_stack_top:
    mov rdi, [gs:0x08]
    test rdx, rdx
    jz short .gc_top
    mov rdi, [rdx+1624]
    add rdi, 69632
.gc_top: ret
; rsi = start, rdi = end: marks the blocks that the aligned words between them point into and
; pushes those that may hold heap addresses onto the mark stack; changes rax, rcx, rdx, r8, r9, rsi
.gc_range:
    add rsi, 7
    and rsi, -8
.gr_next:
    lea rax, [rsi+8]
    cmp rax, rdi
    ja near .gr_done
    mov rax, [rsi]
    add rsi, 8
    sub rax, r12
    cmp rax, r13
    jae short .gr_next
    mov rdx, rax
    shr rdx, 12
    mov rcx, [r14+rdx*8]
    test cl, cl
    jz short .gr_next
    cmp cl, 0xFF
    je short .gr_large
    ; a small block: its index in the page is the offset times the class's reciprocal
    movzx r8d, cl
    mov r8, [r10+r8*8]
    mov r9, r8
    shr r9, 32
    and eax, 4095
    imul rax, r9
    shr rax, 32
    imul eax, r8d
    lea r9d, [eax+r8d]
    cmp r9d, 4096
    ja short .gr_next
    shl rdx, 12
    add rax, rdx
    jmp short .gr_mark
.gr_large:
    bt ecx, 9
    jc short .gr_first
    shr rcx, 16
    mov rdx, rcx
    mov rcx, [r14+rdx*8]
.gr_first:
    mov rax, rdx
    shl rax, 12
.gr_mark:
    ; rax = the block's offset in the heap, rcx = the word of its (first) page
    mov rdx, rax
    shr rdx, 4
    bt [r15], rdx
    jnc near .gr_next
    bts [rbx], rdx
    jc near .gr_next
    bt ecx, 8
    jc near .gr_next
    add rax, r12
    cmp r11, [gc_stack_end]
    jb short .gr_push
    push rax
    push r10
    call kp_gc_more_stack
    pop r10
    pop rax
.gr_push:
    mov [r11], rax
    add r11, 8
    jmp near .gr_next
.gr_done: ret

; kp_gc_sweep: the end of kp_gc_collect (its frame and registers): rebuilds the free lists and
; the free runs from the marks and sets when the next collection comes
kp_gc_sweep:
    lea rdi, [gc_free]
    mov ecx, 48
    xor eax, eax
    rep stosq
    mov qword [gc_runs], 0
    ; [rsp+32] = bytes that survived
    mov qword [rsp+32], 0
    mov r8, r13
    shr r8, 12
    xor edx, edx
.sw_page:
    cmp rdx, r8
    jae near .sw_runs
    mov rcx, [r14+rdx*8]
    test cl, cl
    jz near .sw_next
    cmp cl, 0xFF
    je near .sw_large
    ; a page of small blocks keeps the marked ones; its 256 allocation bits are four words
    mov rax, rdx
    shl rax, 5
    lea rsi, [r15+rax]
    add rax, rbx
    mov r9, [rsi]
    and r9, [rax]
    mov [rsi], r9
    mov rdi, [rsi+8]
    and rdi, [rax+8]
    mov [rsi+8], rdi
    or r9, rdi
    mov rdi, [rsi+16]
    and rdi, [rax+16]
    mov [rsi+16], rdi
    or r9, rdi
    mov rdi, [rsi+24]
    and rdi, [rax+24]
    mov [rsi+24], rdi
    or r9, rdi
    jnz short .sw_some
    ; nothing left on it: the page is free
    mov qword [r14+rdx*8], 0
    jmp near .sw_next
.sw_some:
    movzx eax, cl
    mov r9d, [r10+rax*8]
    shr ecx, 8
    and ecx, 1
    lea rax, [rcx+rax*2]
    lea r11, [gc_free]
    lea r11, [r11+rax*8]
    xor edi, edi
.sw_block:
    lea rax, [rdi+r9]
    cmp rax, 4096
    ja short .sw_next
    mov rax, rdi
    shr eax, 4
    bt [rsi], rax
    jnc short .sw_free
    add [rsp+32], r9
    jmp short .sw_block_next
.sw_free:
    mov rax, rdx
    shl rax, 12
    add rax, rdi
    add rax, r12
    mov rcx, [r11]
    mov [rax], rcx
    mov [r11], rax
.sw_block_next:
    add rdi, r9
    jmp short .sw_block
.sw_large:
    mov rax, rdx
    shl rax, 8
    mov r9, rcx
    shr r9, 16
    bt [rbx], rax
    jnc short .sw_large_free
    mov rax, r9
    shl rax, 12
    add [rsp+32], rax
    add rdx, r9
    jmp near .sw_page
.sw_large_free:
    btr [r15], rax
.sw_large_page:
    mov qword [r14+rdx*8], 0
    inc rdx
    dec r9
    jnz short .sw_large_page
    jmp near .sw_page
.sw_next:
    inc rdx
    jmp near .sw_page
.sw_runs:
    ; free pages in a row make one run
    xor edx, edx
.sr_page:
    cmp rdx, r8
    jae short .sw_done
    mov rcx, [r14+rdx*8]
    test rcx, rcx
    jz short .sr_start
    inc rdx
    cmp cl, 0xFF
    jne short .sr_page
    ; the first page of a large block: skip all of it
    shr rcx, 16
    lea rdx, [rdx+rcx-1]
    jmp short .sr_page
.sr_start:
    mov rax, rdx
.sr_extend:
    inc rdx
    cmp rdx, r8
    jae short .sr_note
    cmp qword [r14+rdx*8], 0
    je short .sr_extend
.sr_note:
    mov rcx, rax
    shl rcx, 12
    add rcx, r12
    mov r9, [gc_runs]
    mov [rcx], r9
    mov r9, rdx
    sub r9, rax
    mov [rcx+8], r9
    mov [gc_runs], rcx
    jmp short .sr_page
.sw_done:
    ; the next collection comes once the heap has grown by as much as survived, 8 MiB at least
    mov rax, [rsp+32]
    cmp rax, 0x800000
    jae short .sw_threshold
    mov eax, 0x800000
.sw_threshold:
    mov [gc_threshold], rax
    mov qword [gc_grown], 0
    lea rsp, [rbp-56]
    pop r15
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_gc_more_stack: r11 = the top of the full mark stack -> r11 = the top of the same entries
; copied into a new mark stack of twice the room (64 KiB the first time); the old one is given
; back; kp_oom when the system has no memory for it; changes rax, rcx, rdx, r8-r11
kp_gc_more_stack:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    sub rsp, 32
    mov rsi, [gc_stack]
    mov rbx, r11
    sub rbx, rsi
    mov rdx, [gc_stack_end]
    sub rdx, rsi
    add rdx, rdx
    mov eax, 0x10000
    cmp rdx, rax
    cmovb rdx, rax
    mov r12, rdx
    xor ecx, ecx
    mov r8d, 0x3000
    mov r9d, 4
    call VirtualAlloc
    test rax, rax
    jz near kp_oom
    mov rdi, rax
    mov [gc_stack], rax
    add rax, r12
    mov [gc_stack_end], rax
    mov r12, rsi
    mov rcx, rbx
    shr rcx, 3
    rep movsq
    mov rbx, rdi
    test r12, r12
    jz short .ms_done
    mov rcx, r12
    call kp_vm_release
.ms_done:
    mov r11, rbx
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_vm_release: rcx = the start of a range the system gave -> the whole range given back (when
; VirtualFree was found at start-up, else kept); volatile
kp_vm_release:
    mov rax, [k32_virtual_free]
    test rax, rax
    jz short .vr_kept
    xor edx, edx
    mov r8d, 0x8000
    jmp rax
.vr_kept: ret

; kp_coro_release: rcx = context of a finished coroutine; takes it out of the live coroutines
; and gives its stack back to the system (the context itself is a heap block like any other);
; volatile
kp_coro_release:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 32
    mov rax, [rcx+1648]
    mov rdx, [rcx+1656]
    test rdx, rdx
    jz short .cr_first
    mov [rdx+1648], rax
    jmp short .cr_next
.cr_first:
    mov [gc_coros], rax
.cr_next:
    test rax, rax
    jz short .cr_stack
    mov [rax+1656], rdx
.cr_stack:
    ; the stack's reservation starts 16 KiB below its guard page
    mov rcx, [rcx+1624]
    sub rcx, 16384
    call kp_vm_release
    mov rsp, rbp
    pop rbp
    ret

; kp_heap_init: no argument; sets up the collected heap in place of the start stub's region:
; the limit is KELPA_HEAP_LIMIT MiB when that is set, else three quarters of the physical
; memory; KELPA_GC_STRESS = n makes every n-th allocation collect; volatile
kp_heap_init:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    ; shadow area, then 64 bytes at [rsp+32] for names and the memory status record
    sub rsp, 112
    mov rax, 'VirtualF'
    mov [rsp+32], rax
    mov dword [rsp+40], 'ree'
    lea rcx, [rsp+32]
    call kp_k32_proc
    mov [k32_virtual_free], rax
    test rax, rax
    jz short .hi_physical
    mov rcx, [heap_cur]
    xor edx, edx
    mov r8d, 0x8000
    call rax
.hi_physical:
    mov ebx, 1
    shl rbx, 32
    mov rax, 'GlobalMe'
    mov [rsp+32], rax
    mov rax, 'moryStat'
    mov [rsp+40], rax
    mov dword [rsp+48], 'usEx'
    mov byte [rsp+52], 0
    lea rcx, [rsp+32]
    call kp_k32_proc
    test rax, rax
    jz short .hi_env
    ; MEMORYSTATUSEX: its size first, the total physical memory at offset 8
    mov dword [rsp+32], 64
    lea rcx, [rsp+32]
    call rax
    test eax, eax
    jz short .hi_env
    mov rax, [rsp+40]
    shr rax, 2
    lea rbx, [rax+rax*2]
.hi_env:
    mov rax, 'KELPA_HE'
    mov [rsp+32], rax
    mov rax, 'AP_LIMIT'
    mov [rsp+40], rax
    mov byte [rsp+48], 0
    lea rcx, [rsp+32]
    call kp_env_count
    test rax, rax
    jz short .hi_round
    mov ecx, 0x1000000
    cmp rax, rcx
    cmova rax, rcx
    shl rax, 20
    mov rbx, rax
.hi_round:
    ; whole MiB, at least one
    shr rbx, 20
    jnz short .hi_mib
    mov ebx, 1
.hi_mib:
    shl rbx, 20
.hi_reserve:
    ; page table limit/512 and two bit arrays of limit/128 (each rounded up to 64 KiB); when
    ; the range cannot be had, half the limit is tried
    mov rsi, rbx
    shr rsi, 9
    add rsi, 0xFFFF
    and rsi, -0x10000
    mov rdi, rbx
    shr rdi, 7
    add rdi, 0xFFFF
    and rdi, -0x10000
    lea rdx, [rsi+rdi*2]
    xor ecx, ecx
    mov r8d, 0x2000
    mov r9d, 4
    call VirtualAlloc
    test rax, rax
    jnz short .hi_layout
    shr rbx, 1
    cmp rbx, 0x100000
    jb near kp_oom
    jmp short .hi_reserve
.hi_layout:
    mov [gc_pages], rax
    add rax, rsi
    mov [gc_alloc_bits], rax
    add rax, rdi
    mov [gc_mark_bits], rax
    ; the heap starts at one of a few high addresses (16, 32, 48 TiB), where nothing else is
    ; mapped and it can grow in place; when none is free, wherever the system finds 1 MiB
    mov rsi, 0x100000000000
.hi_place:
    mov rcx, rsi
    call .hi_heap_at
    test rax, rax
    jnz short .hi_placed
    mov rax, 0x100000000000
    add rsi, rax
    mov rax, 0x400000000000
    cmp rsi, rax
    jb short .hi_place
    xor ecx, ecx
    mov edx, 0x100000
    mov r8d, 0x2000
    mov r9d, 1
    call VirtualAlloc
    test rax, rax
    jz near kp_oom
    mov rsi, rax
    cmp qword [k32_virtual_free], 0
    je near kp_oom
    mov rcx, rsi
    call kp_vm_release
    mov rcx, rsi
    call .hi_heap_at
    test rax, rax
    jz near kp_oom
.hi_placed:
    mov qword [gc_threshold], 0x800000
    ; per class: the size, and 2^32 / size rounded up, so that offset * it >> 32 is the index
    lea rsi, [kp_gc_sizes]
    lea rdi, [gc_classes]
    mov ecx, 1
.hi_class:
    movzx r8d, word [rsi+rcx*2]
    mov eax, 0xFFFFFFFF
    xor edx, edx
    div r8d
    inc eax
    shl rax, 32
    or rax, r8
    mov [rdi+rcx*8], rax
    inc ecx
    cmp ecx, 22
    jbe short .hi_class
    ; the class of each request size in 16-byte steps: the first class that holds it
    lea rdi, [gc_class_of]
    xor ecx, ecx
    mov edx, 1
.hi_class_of:
    mov eax, ecx
    shl eax, 4
    cmp ax, [rsi+rdx*2]
    jbe short .hi_class_set
    inc edx
    jmp short .hi_class_of
.hi_class_set:
    mov [rdi+rcx], dl
    inc ecx
    cmp ecx, 128
    jbe short .hi_class_of
    ; collections forced every n allocations, for tests
    mov rax, 'KELPA_GC'
    mov [rsp+32], rax
    mov rax, '_STRESS'
    mov [rsp+40], rax
    lea rcx, [rsp+32]
    call kp_env_count
    mov [gc_period], rax
    test rax, rax
    jnz short .hi_countdown
    mov rax, 0x4000000000000000
.hi_countdown:
    mov [gc_countdown], rax
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret
; rcx = address, rbx = limit: the heap's first MiB there -> rax = 1, or 0 when it is not free
.hi_heap_at:
    sub rsp, 40
    mov [heap_base], rcx
    mov [heap_cur], rcx
    mov [heap_end], rcx
    lea rax, [rcx+rbx]
    mov [gc_limit_end], rax
    call kp_gc_commit
    add rsp, 40
    ret

; kp_env_count: rcx = name of an environment variable -> rax = its value when that is a
; positive decimal number (held below 2^40), else 0; volatile
kp_env_count:
    push rbp
    mov rbp, rsp
    and rsp, -16
    sub rsp, 64
    lea rdx, [rsp+32]
    mov r8d, 32
    call GetEnvironmentVariableA
    test eax, eax
    jz short .ec_none
    cmp eax, 32
    jae short .ec_none
    lea rcx, [rsp+32]
    xor eax, eax
.ec_digit:
    movzx edx, byte [rcx]
    test edx, edx
    jz short .ec_done
    sub edx, '0'
    cmp edx, 9
    ja short .ec_none
    imul rax, rax, 10
    add rax, rdx
    inc rcx
    bt rax, 40
    jnc short .ec_digit
.ec_none:
    xor eax, eax
.ec_done:
    mov rsp, rbp
    pop rbp
    ret

; kp_k32_proc: rcx = name of a function -> rax = its address in the loaded KERNEL32.DLL, or 0;
; volatile
kp_k32_proc:
    push rbp
    mov rbp, rsp
    sub rsp, 16
    mov rdx, rcx
    mov rax, 'KERNEL32'
    mov [rsp], rax
    mov dword [rsp+8], '.DLL'
    mov byte [rsp+12], 0
    mov rcx, rsp
    call kp_resolve
    mov rsp, rbp
    pop rbp
    ret

; The heap's variables (the program's own come after the data section).
section .bss align=16
heap_base: resq 1
gc_limit_end: resq 1
gc_pages: resq 1
gc_alloc_bits: resq 1
gc_mark_bits: resq 1
gc_stack: resq 1
gc_stack_end: resq 1
gc_free: resq 48
gc_runs: resq 1
gc_grown: resq 1
gc_threshold: resq 1
gc_countdown: resq 1
gc_period: resq 1
gc_main_low: resq 1
gc_scan_from: resq 1
gc_coros: resq 1
k32_virtual_free: resq 1
gc_classes: resq 24
gc_class_of: resb 136
sl_cache: resq 128
section .text
