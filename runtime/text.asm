; Texts: length, joining, comparing, slicing, the one-byte texts, and numbers written as texts
; and read back from them.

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

; kp_append: rcx = first text, rdx = second text, r8 = the owner cell of the variable that
; the result goes to -> rax = both joined; volatile. The owner cell names the text that the
; variable holds alone (or is 0): a builder, whose block has its capacity (the bytes from the
; text's start to the block's end) and its length in the two words before the text, and room
; after its end. When the first text is that one and the second fits, it is written behind it
; in place: nothing else sees the text, so no one sees it change. Otherwise both are copied
; into a new builder with room for as much again, which the owner cell then names.
kp_append:
    ; the quick way: the owned text, a right text of fewer than 16 bytes, room for it
    cmp rcx, [r8]
    jne short .ap_general
    xor eax, eax
.ap_short:
    cmp byte [rdx+rax], 0
    je short .ap_fits
    inc rax
    cmp rax, 16
    jb short .ap_short
    jmp short .ap_general
.ap_fits:
    mov r9, [rcx-8]
    lea r10, [r9+rax]
    cmp r10, [rcx-16]
    jae short .ap_general
    test rax, rax
    jz short .ap_same
    add r9, rcx
    xor r11d, r11d
.ap_byte:
    movzx r8d, byte [rdx+r11]
    mov [r9+r11], r8b
    inc r11
    cmp r11, rax
    jb short .ap_byte
    mov byte [rcx+r10], 0
    mov [rcx-8], r10
    mov rax, rcx
    cmp r10, 64
    jb short .ap_same
    mov r8, 0x9E3779B97F4A7C15
    imul r8, rcx
    shr r8, 58
    shl r8d, 4
    lea rdx, [sl_cache]
    mov [rdx+r8], rcx
    mov [rdx+r8+8], r10
.ap_same:
    mov rax, rcx
    ret
.ap_general:
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    mov r12, rcx
    mov rsi, rdx
    mov r13, r8
    mov rcx, rdx
    call kp_strlen
    mov rbx, rax
    cmp r12, [r13]
    jne short .ap_measure
    mov rax, [r12-8]
.ap_place:
    lea rcx, [rax+rbx]
    cmp rcx, [r12-16]
    jae short .ap_extend
    mov [r12-8], rcx
    lea rdi, [r12+rax]
    mov rcx, rbx
    rep movsb
    mov byte [rdi], 0
    mov rax, r12
    mov rcx, [r12-8]
    jmp near .ap_length
.ap_extend:
    ; rax = the owned text's length; a builder of whole pages at the heap's end takes the
    ; pages after it
    mov rdi, rax
    lea rcx, [r12-16]
    test ecx, 4095
    jnz short .ap_copy
    lea rdx, [rax+rbx+1]
    lea rdx, [rdx*2+4111]
    shr rdx, 12
    call kp_gc_extend
    test eax, eax
    jz short .ap_copy
    lea rcx, [rdi+rbx+1]
    lea rcx, [rcx*2+4111]
    and rcx, -4096
    sub rcx, 16
    mov [r12-16], rcx
    mov rax, rdi
    jmp short .ap_place
.ap_copy:
    mov rax, rdi
    jmp short .ap_new
.ap_measure:
    mov rcx, r12
    call kp_strlen
.ap_new:
    ; rax = the first text's length; the new block holds the header and twice the joined text
    ; (with its NUL), as much as the size class or the pages it takes hold
    mov rdi, rax
    lea rcx, [rax+rbx+1]
    lea rcx, [rcx*2+16]
    cmp rcx, 2048
    ja short .ap_pages
    lea rax, [rcx+15]
    shr eax, 4
    lea rdx, [gc_class_of]
    movzx eax, byte [rdx+rax]
    lea rdx, [gc_classes]
    mov ecx, [rdx+rax*8]
    jmp short .ap_alloc
.ap_pages:
    add rcx, 4095
    and rcx, -4096
.ap_alloc:
    mov rdx, rcx
    call kp_alloc_text
    sub rdx, 16
    mov [rax], rdx
    lea rcx, [rdi+rbx]
    mov [rax+8], rcx
    lea rdx, [rax+16]
    mov [r13], rdx
    mov r8, rsi
    mov rsi, r12
    mov rcx, rdi
    mov rdi, rdx
    rep movsb
    mov rsi, r8
    mov rcx, rbx
    rep movsb
    mov byte [rdi], 0
    mov rax, rdx
    mov rcx, [rax-8]
.ap_length:
    ; the length of a long result goes where kp_strlen looks for it, so that len of a text
    ; being built stays constant time
    cmp rcx, 64
    jb short .ap_done
    mov r8, 0x9E3779B97F4A7C15
    imul r8, rax
    shr r8, 58
    shl r8d, 4
    lea rdx, [sl_cache]
    mov [rdx+r8], rax
    mov [rdx+r8+8], rcx
.ap_done:
    pop r13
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

; kp_text_index: rcx = text, rdx = index -> rax = the one-byte text of the byte there (from
; kp_byte_texts, nothing allocated), or kp_oob; changes rax, rcx, r8
kp_text_index:
    ; the length of a long heap text that kp_strlen keeps, looked up here without a call (a
    ; loop over a text's bytes indexes it once per byte)
    cmp rcx, [heap_base]
    jb short .ti_measure
    cmp rcx, [heap_cur]
    jae short .ti_measure
    mov rax, 0x9E3779B97F4A7C15
    imul rax, rcx
    shr rax, 58
    shl eax, 4
    lea r8, [sl_cache]
    add r8, rax
    cmp rcx, [r8]
    jne short .ti_measure
    mov rax, [r8+8]
    cmp byte [rcx+rax], 0
    je short .ti_bound
.ti_measure:
    call kp_strlen
.ti_bound:
    cmp rdx, rax
    jae near kp_oob_text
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

; kp_dbl_to_str: xmm0 = double -> rax = new text (six fractional digits at most, correctly
; rounded, without trailing zeros; inf, -inf, nan); volatile
kp_dbl_to_str:
    sub rsp, 40
    mov edx, 6
    call kp_format_float
    ; the fraction's trailing zeros go, and the point with them when nothing is left after it
    ; (measured here: kp_strlen would remember the length of a long text cut short below)
    mov rcx, rax
    xor eax, eax
.df_end:
    inc rax
    cmp byte [rcx+rax], 0
    jne short .df_end
    cmp byte [rcx], 'n'
    je short .df_done
    cmp byte [rcx+rax-1], 'f'
    je short .df_done
.df_zero:
    dec rax
    cmp byte [rcx+rax], '0'
    je short .df_zero
    cmp byte [rcx+rax], '.'
    je short .df_cut
    inc rax
.df_cut:
    mov byte [rcx+rax], 0
.df_done:
    mov rax, rcx
    add rsp, 40
    ret

; kp_str_to_float: rcx = text ('-'?, digits, '.') -> rax = double bits, else kp_badnum; changes rax, rcx, rdx, r8-r11, xmm0
kp_str_to_float:
    mov r11, rcx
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
    ja near kp_badnum_at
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

; kp_str_to_int: rcx = text ('-'?, digits) -> rax = integer, else kp_badnum, also for a number
; outside -9223372036854775808 ... 9223372036854775807 (it never wraps); changes rax, rcx, rdx, r8, r9, r11
kp_str_to_int:
    mov r11, rcx
    ; r8d: bit 0 set for a minus sign, bit 1 once a digit was read
    xor r8d, r8d
    cmp byte [rcx], '-'
    jne short .si_body
    mov r8d, 1
    inc rcx
.si_body:
    ; rax holds the magnitude, unsigned: at most 2^63 + 9 before the final range check
    xor eax, eax
.si_next:
    movzx edx, byte [rcx]
    test edx, edx
    jz short .si_end
    sub edx, '0'
    cmp edx, 9
    ja near kp_badnum_at
    mov r9, 922337203685477580
    cmp rax, r9
    ja near kp_badnum_at
    imul rax, rax, 10
    add rax, rdx
    or r8d, 2
    inc rcx
    jmp short .si_next
.si_end:
    test r8d, 2
    jz near kp_badnum_at
    mov r9, 0x8000000000000000
    test r8d, 1
    jz short .si_plus
    ; 2^63 itself is the smallest integer once negated
    cmp rax, r9
    ja near kp_badnum_at
    neg rax
    ret
.si_plus:
    cmp rax, r9
    jae near kp_badnum_at
.si_done: ret
