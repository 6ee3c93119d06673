; The routines behind lists whose items may be texts or integers, written by kpemit after the
; runtime's error entries, and only into programs whose code calls one of them. Conventions as
; in runtime.asm; in addition {last_pooled_text} is replaced by the label of the last text in
; the pool once the texts of this block are pooled (nothing is pooled after this block).
;
; kp_looks_text decides whether a word is a text the program could have made: only a word that
; points into the heap below heap_cur, or into the data section from str_nl up to the last
; pooled text, can be one; any other word is taken as an integer, so it is never read through.
; The other routines end in the runtime's print and text routines and follow their registers.

; kp_looks_text: rcx = word -> rax = 1 when it can be a text, else 0; changes only rax
kp_looks_text:
    cmp rcx, [heap_base]
    jb .pool
    cmp rcx, [heap_cur]
    jb .yes
.pool:
    lea rax, [str_nl]
    cmp rcx, rax
    jb .no
    lea rax, [{last_pooled_text}]
    cmp rcx, rax
    jbe .yes
.no:
    xor eax, eax
    ret
.yes:
    mov eax, 1
    ret

; kp_mixed_to_str: rcx = word -> rax = the word when it is a text, else its decimal text; volatile
kp_mixed_to_str:
    call kp_looks_text
    test eax, eax
    jz kp_int_to_str
    mov rax, rcx
    ret

; kp_mixed_eq: rcx, rdx = words -> rax = 1 when they are equal: by content when both are texts,
; else as words; changes rax, r8
kp_mixed_eq:
    call kp_looks_text
    test eax, eax
    jz .words
    xchg rcx, rdx
    call kp_looks_text
    xchg rcx, rdx
    test eax, eax
    jnz kp_streq
.words:
    xor eax, eax
    cmp rcx, rdx
    sete al
    ret

; kp_mixed_add: rcx, rdx = words -> rax = their concatenation when either is a text (each side
; turned into text as kp_mixed_to_str does), else their integer sum; volatile
kp_mixed_add:
    call kp_looks_text
    test eax, eax
    jnz .text
    xchg rcx, rdx
    call kp_looks_text
    xchg rcx, rdx
    test eax, eax
    jnz .text
    lea rax, [rcx+rdx]
    ret
.text:
    push rbx
    push rsi
    mov rbx, rdx
    call kp_mixed_to_str
    mov rsi, rax
    mov rcx, rbx
    call kp_mixed_to_str
    mov rdx, rax
    mov rcx, rsi
    call kp_concat
    pop rsi
    pop rbx
    ret

; kp_print_mixed: rcx = word, dl = 0 for standard output, 1 for standard error; prints it as a
; text or as an integer; volatile
kp_print_mixed:
    call kp_looks_text
    test dl, dl
    jnz .err
    test eax, eax
    jz kp_print_int
    jmp kp_print_str
.err:
    test eax, eax
    jz kp_print_int_err
    jmp kp_print_err

; kp_print_list_mixed: rcx = list, dl as for kp_print_mixed; prints it like kp_print_list, each
; item by kp_print_mixed; volatile. Its state lives in its frame: the print routines keep no
; register.
kp_print_list_mixed:
    push rbp
    mov rbp, rsp
    sub rsp, 32
    mov [rbp-8], rcx                ; the list
    mov qword [rbp-16], 0           ; the index of the next item
    movzx edx, dl
    mov [rbp-24], rdx               ; the stream flag
    lea rcx, [`{`]
    call kp_print_mixed
.next:
    mov rax, [rbp-16]
    mov rcx, [rbp-8]
    cmp rax, [rcx]
    jge .done
    test rax, rax
    jz .item
    lea rcx, [`, `]
    mov rdx, [rbp-24]
    call kp_print_mixed
.item:
    mov rax, [rbp-16]
    mov rcx, [rbp-8]
    mov rcx, [rcx+16]
    mov rcx, [rcx+rax*8]
    mov rdx, [rbp-24]
    call kp_print_mixed
    inc qword [rbp-16]
    jmp .next
.done:
    lea rcx, [`}`]
    mov rdx, [rbp-24]
    call kp_print_mixed
    mov rsp, rbp
    pop rbp
    ret
