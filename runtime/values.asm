; The routines behind values whose kind the code generator does not know from one kind alone
; (boxes) and behind the printing of lists, maps and records, written by kpemit after the
; runtime's error entries, and only into programs whose code calls one of them. Conventions as
; in runtime.h.
;
; A box is a heap block {descriptor address, word}: the word of a place that several kinds
; reach. A descriptor tells a kind: the byte "i" (int), "f" (float), "s" (text), "x" (a box,
; which carries its own descriptor); "l" (list) or "m" (map) followed by the address of the
; descriptor of the items (values); "r" (record) followed by the addresses of its name, its
; field count, and per field the addresses of its name and of its descriptor.

; kp_box: rcx = word, rdx = descriptor -> rax = new box; changes rax, rcx, r10
kp_box:
    push rcx
    mov ecx, 16
    call kp_alloc
    pop rcx
    mov [rax], rdx
    mov [rax+8], rcx
    ret

; kp_box_items: rcx = list, rdx = descriptor -> rax = the same list with every item replaced
; by a box of it with that descriptor (a list a built-in made, entering a place whose items are
; boxes); the list stays in rbx, where the collector sees it; changes rax, rcx, r10
kp_box_items:
    push rbx
    push rsi
    mov rbx, rcx
    xor esi, esi
.bi_next:
    cmp rsi, [rbx]
    jae short .bi_done
    mov rax, [rbx+16]
    mov rcx, [rax+rsi*8]
    call kp_box
    mov rcx, [rbx+16]
    mov [rcx+rsi*8], rax
    inc rsi
    jmp short .bi_next
.bi_done:
    mov rax, rbx
    pop rsi
    pop rbx
    ret

; kp_float_box: rcx = box -> rax = the same box, or a new box of the float of the int it holds
; (a value entering a place declared float); changes rax, rcx, rdx, r10, xmm0
kp_float_box:
    mov rax, [rcx]
    cmp byte [rax], 'i'
    je short .fb_int
    mov rax, rcx
    ret
.fb_int:
    cvtsi2sd xmm0, qword [rcx+8]
    movq rcx, xmm0
    lea rdx, [kp_kd_f]
    jmp kp_box

; kp_plain_items: rcx = list whose items are boxes -> rax = a new list of the words they hold,
; for a built-in that reads items as plain words (sock_wait); the list is read, not changed;
; volatile
kp_plain_items:
    push rbx
    mov rbx, rcx
    call kp_check_list
    mov rcx, [rbx]
    call kp_list_new
    mov rcx, [rbx]
    mov [rax], rcx
    mov r8, [rbx+16]
    mov r9, [rax+16]
    xor edx, edx
.pi_next:
    cmp rdx, rcx
    jae short .pi_done
    mov r10, [r8+rdx*8]
    mov r10, [r10+8]
    mov [r9+rdx*8], r10
    inc rdx
    jmp short .pi_next
.pi_done:
    pop rbx
    ret

; kp_plain_list: rcx = box -> rax = the word it holds; a list whose items are boxes becomes a
; new list of their words, as kp_plain_items; volatile
kp_plain_list:
    mov rax, [rcx]
    mov rcx, [rcx+8]
    cmp byte [rax], 'l'
    jne short .pl_word
    mov rax, [rax+1]
    cmp byte [rax], 'x'
    je short kp_plain_items
.pl_word:
    mov rax, rcx
    ret

; kp_key_text: rcx = box -> rax = the text it holds; kp_nokey when it holds another kind, as no
; text key can equal it; changes rax
kp_key_text:
    mov rax, [rcx]
    cmp byte [rax], 's'
    jne near kp_nokey
    mov rax, [rcx+8]
    ret

; kp_mixed_len: rcx = box -> rax = the count of the list or map it holds, else the length of
; its text; changes rax, rcx
kp_mixed_len:
    mov rax, [rcx]
    mov rcx, [rcx+8]
    cmp byte [rax], 'l'
    je short .count
    cmp byte [rax], 'm'
    je short .count
    jmp near kp_strlen
.count:
    mov rax, [rcx]
    ret

; kp_mixed_index: rcx = box, rdx = index -> rax = a box of item index of the list it holds, or
; of the one-character text at that index of its text; kp_oob for other kinds; volatile
kp_mixed_index:
    push rbx
    mov rax, [rcx]
    mov rcx, [rcx+8]
    cmp byte [rax], 's'
    je short .text
    cmp byte [rax], 'l'
    jne near kp_oob
    mov rbx, [rax+1]
    call kp_list_get
    cmp byte [rbx], 'x'
    je short .done
    mov rcx, rax
    mov rdx, rbx
    call kp_box
    jmp short .done
.text:
    call kp_text_index
    mov rcx, rax
    lea rdx, [kp_kd_s]
    call kp_box
.done:
    pop rbx
    ret

; kp_mixed_bin: rcx, rdx = boxes a and b, r8 = operator (0 +, 1 -, 2 *, 3 /, 4 %, 5 ==, 6 !=,
; 7 <, 8 >, 9 <=, 10 >=) -> rax = a box of the result of an arithmetic operator, 1 or 0 for a
; comparison. The kinds in the boxes decide as the code generator decides for known kinds:
; "+" with a text concatenates text forms; texts compare by content for == and !=; a float on
; either side makes a float operation; else 64-bit integers; volatile
kp_mixed_bin:
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    sub rsp, 8                      ; six condition bytes
    mov rbx, rcx
    mov rsi, rdx
    mov rdi, r8
    mov r12, [rbx]
    mov r13, [rsi]
    test rdi, rdi
    jnz short .texts
    cmp byte [r12], 's'
    je near .concat
    cmp byte [r13], 's'
    je near .concat
.texts:
    cmp rdi, 5
    jb short .numbers
    cmp rdi, 6
    ja short .numbers
    cmp byte [r12], 's'
    jne short .numbers
    cmp byte [r13], 's'
    jne short .numbers
    mov rcx, [rbx+8]
    mov rdx, [rsi+8]
    call kp_streq
    cmp rdi, 6
    jne near .done
    xor rax, 1
    jmp near .done
.numbers:
    cmp byte [r12], 'f'
    je near .floats
    cmp byte [r13], 'f'
    je near .floats
    mov rax, [rbx+8]
    mov rcx, [rsi+8]
    cmp rdi, 4
    ja short .icompare
    cmp rdi, 2
    ja short .idivide
    je short .imul
    cmp rdi, 1
    je short .isub
    add rax, rcx
    jmp short .ibox
.isub:
    sub rax, rcx
    jmp short .ibox
.imul:
    imul rax, rcx
    jmp short .ibox
.idivide:
    ; as the generated code divides: a divisor of -1 negates, without a fault
    test rcx, rcx
    jz near kp_div0
    mov r8, rax
    neg r8
    mov edx, 1
    cmp rcx, -1
    cmove rax, r8
    cmove rcx, rdx
    cqo
    idiv rcx
    cmp rdi, 4
    jne short .ibox
    mov rax, rdx
.ibox:
    mov rcx, rax
    lea rdx, [kp_kd_i]
    call kp_box
    jmp near .done
.icompare:
    cmp rax, rcx
    sete byte [rsp]
    setne byte [rsp+1]
    setl byte [rsp+2]
    setg byte [rsp+3]
    setle byte [rsp+4]
    setge byte [rsp+5]
    movzx eax, byte [rsp+rdi-5]
    jmp near .done
.floats:
    mov rax, [rbx+8]
    movq xmm0, rax
    cmp byte [r12], 'f'
    je short .fright
    cvtsi2sd xmm0, rax
.fright:
    mov rax, [rsi+8]
    movq xmm1, rax
    cmp byte [r13], 'f'
    je short .fop
    cvtsi2sd xmm1, rax
.fop:
    cmp rdi, 4
    ja short .fcompare
    je short .fremainder
    cmp rdi, 2
    ja short .fdiv
    je short .fmul
    cmp rdi, 1
    je short .fsub
    addsd xmm0, xmm1
    jmp short .fbox
.fsub:
    subsd xmm0, xmm1
    jmp short .fbox
.fmul:
    mulsd xmm0, xmm1
    jmp short .fbox
.fdiv:
    divsd xmm0, xmm1
    jmp short .fbox
.fremainder:
    movsd xmm2, xmm0
    divsd xmm0, xmm1
    cvttsd2si rax, xmm0
    cvtsi2sd xmm0, rax
    mulsd xmm0, xmm1
    movsd xmm1, xmm0
    movsd xmm0, xmm2
    subsd xmm0, xmm1
.fbox:
    movq rcx, xmm0
    lea rdx, [kp_kd_f]
    call kp_box
    jmp short .done
.fcompare:
    comisd xmm0, xmm1
    sete byte [rsp]
    setne byte [rsp+1]
    setb byte [rsp+2]
    seta byte [rsp+3]
    setbe byte [rsp+4]
    setae byte [rsp+5]
    movzx eax, byte [rsp+rdi-5]
    jmp short .done
.concat:
    mov rcx, [rbx+8]
    mov rdx, r12
    call kp_value_to_str
    mov rdi, rax
    mov rcx, [rsi+8]
    mov rdx, r13
    call kp_value_to_str
    mov rdx, rax
    mov rcx, rdi
    call kp_concat
    mov rcx, rax
    lea rdx, [kp_kd_s]
    call kp_box
.done:
    add rsp, 8
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_print_value: rcx = value, rdx = its descriptor, r8 = 0 for standard output, 1 for
; standard error; writes its text form; volatile
kp_print_value:
    push r12
    mov r12, r8
    call kp_show
    pop r12
    ret

; kp_value_to_str: rcx = value, rdx = its descriptor -> rax = its text form (a text itself);
; volatile
kp_value_to_str:
    cmp byte [rdx], 's'
    jne short .build
    mov rax, rcx
    ret
.build:
    push r12
    push rbx
    push rsi
    mov rbx, rcx
    mov rsi, rdx
    mov ecx, 24
    call kp_alloc
    mov r12, rax
    mov ecx, 32
    call kp_alloc_text
    mov [r12+16], rax
    mov qword [r12+8], 32
    mov rcx, rbx
    mov rdx, rsi
    call kp_show
    mov rax, [r12+16]
    pop rsi
    pop rbx
    pop r12
    ret

; kp_show: rcx = value, rdx = its descriptor; appends its text form to the sink r12: texts as
; they are, ints and floats as printed alone, a list as {a, b}, a map as {k -> v} in key
; order, a record as Name(field: v); a list, map or record word below 65536 (no block lies
; there: a record never set) as an int; volatile except r12
kp_show:
    movzx eax, byte [rdx]
    cmp al, 'x'
    jne short .plain
    mov rdx, [rcx]
    mov rcx, [rcx+8]
    jmp short kp_show
.plain:
    cmp al, 's'
    je near kp_put
    cmp al, 'f'
    je near .float
    cmp al, 'i'
    je near .int
    cmp rcx, 65536
    jb near .int
    push rbx
    push rsi
    push rdi
    push r13
    mov rbx, rcx
    mov rsi, rdx
    xor edi, edi
    cmp al, 'r'
    je short .record
    lea rcx, [`{`]
    call kp_put
.next:
    cmp rdi, [rbx]
    jge short .close
    test rdi, rdi
    jz short .item
    lea rcx, [`, `]
    call kp_put
.item:
    cmp byte [rsi], 'm'
    jne short .value
    mov rcx, [rbx+16]
    mov rcx, [rcx+rdi*8]
    call kp_put
    lea rcx, [` -> `]
    call kp_put
    mov rcx, [rbx+24]
    jmp short .show
.value:
    mov rcx, [rbx+16]
.show:
    mov rcx, [rcx+rdi*8]
    mov rdx, [rsi+1]
    call kp_show
    inc rdi
    jmp short .next
.close:
    lea rcx, [`}`]
    call kp_put
    jmp short .done
.record:
    mov rcx, [rsi+1]
    call kp_put
    lea rcx, [`(`]
    call kp_put
.field:
    cmp rdi, [rsi+9]
    jge short .end_record
    test rdi, rdi
    jz short .named
    lea rcx, [`, `]
    call kp_put
.named:
    mov r13, rdi
    shl r13, 4
    mov rcx, [rsi+r13+17]
    call kp_put
    lea rcx, [`: `]
    call kp_put
    mov rdx, [rsi+r13+25]
    mov rcx, [rbx+rdi*8]
    call kp_show
    inc rdi
    jmp short .field
.end_record:
    lea rcx, [`)`]
    call kp_put
.done:
    pop r13
    pop rdi
    pop rsi
    pop rbx
    ret
.int:
    call kp_format_int
    jmp short kp_put
.float:
    movq xmm0, rcx
    call kp_dbl_to_str
    mov rcx, rax
    jmp short kp_put

; kp_put: rcx = text; appends it to the sink r12: 0 standard output, 1 standard error, else a
; text buffer {length, capacity, bytes} that grows by doubling; volatile except r12
kp_put:
    cmp r12, 1
    jb near kp_print_str
    je near kp_print_err
    push rbx
    push rsi
    push rdi
    mov rsi, rcx
    call kp_strlen
    mov rbx, rax
    mov rax, [r12]
    lea rax, [rax+rbx+1]
    cmp rax, [r12+8]
    jbe short .room
    add rax, rax
    mov rdi, rax
    mov rcx, rax
    call kp_alloc_text
    mov [r12+8], rdi
    mov r8, rsi
    mov rsi, [r12+16]
    mov rcx, [r12]
    mov [r12+16], rax
    mov rdi, rax
    rep movsb
    mov rsi, r8
.room:
    mov rdi, [r12+16]
    add rdi, [r12]
    mov rcx, rbx
    rep movsb
    mov byte [rdi], 0
    add [r12], rbx
    pop rdi
    pop rsi
    pop rbx
    ret

; The descriptors of the boxes these routines make.
kp_kd_i: db "i"
kp_kd_f: db "f"
kp_kd_s: db "s"

; kp_sort_by_field: rcx = list of records, rdx = name of a field, r8 = descriptor of the list
; -> rax = new list of the same records in ascending order of that field (an int, float or text
; field; kp_sort_items's order, stable). An empty list gives an empty list; otherwise items that
; are no records, a record without that field, or a field of another kind raise a runtime error
; that names them; volatile
kp_sort_by_field:
    push rbx
    push rsi
    push rdi
    mov rbx, rcx
    mov rsi, rdx
    cmp qword [rbx], 0
    je near .sf_empty
    cmp byte [r8], 'l'
    jne near .sf_not_records
    mov rdi, [r8+1]
    cmp byte [rdi], 'r'
    jne near .sf_not_records
    ; r9 = the field's index, found by its name
    xor r9d, r9d
.sf_field:
    cmp r9, [rdi+9]
    jae short .sf_missing
    mov rax, r9
    shl rax, 4
    mov rcx, [rdi+rax+17]
    mov rdx, rsi
    call kp_streq
    test eax, eax
    jnz short .sf_found
    inc r9
    jmp short .sf_field
.sf_found:
    mov rax, r9
    shl rax, 4
    mov rax, [rdi+rax+25]
    movzx eax, byte [rax]
    xor edx, edx
    cmp eax, 'i'
    je short .sf_sort
    mov edx, 1
    cmp eax, 'f'
    je short .sf_sort
    mov edx, 2
    cmp eax, 's'
    je short .sf_sort
    lea rcx, [`runtime error: sort_by_field: cannot sort by field `]
    mov rdx, rsi
    call kp_fail_path
.sf_sort:
    lea r8, [r9*8]
    jmp short .sf_go
.sf_empty:
    xor edx, edx
    mov r8, -1
.sf_go:
    mov rcx, rbx
    call kp_sort_items
    pop rdi
    pop rsi
    pop rbx
    ret
.sf_missing:
    lea rcx, [`runtime error: sort_by_field: `]
    mov rdx, [rdi+1]
    call kp_concat
    mov rcx, rax
    lea rdx, [` has no field `]
    call kp_concat
    mov rcx, rax
    mov rdx, rsi
    call kp_fail_path
.sf_not_records:
    lea rcx, [`runtime error: sort_by_field: the items are not records`]
    call kp_fail

; kp_sort_box: rcx = box of a list, rdx = name of a field (sort_by_field) or 0 (sort_floats)
; -> rax = a new box, of the box's kind, of a new sorted list; the items compare as the box's
; descriptor says they are; volatile
kp_sort_box:
    push rbx
    push rsi
    mov rbx, rcx
    mov rsi, [rcx]
    cmp byte [rsi], 'l'
    jne short .sx_no_list
    mov rcx, [rbx+8]
    test rdx, rdx
    jz short .sx_items
    mov r8, rsi
    call kp_sort_by_field
    jmp short .sx_box
.sx_items:
    mov rax, [rsi+1]
    movzx eax, byte [rax]
    xor edx, edx
    cmp eax, 'f'
    sete dl
    mov r8d, 2
    cmp eax, 's'
    cmove edx, r8d
    mov r8d, 3
    cmp eax, 'x'
    cmove edx, r8d
    mov r8, -1
    call kp_sort_items
.sx_box:
    mov rcx, rax
    mov rdx, rsi
    call kp_box
    pop rsi
    pop rbx
    ret
.sx_no_list:
    lea rcx, [`runtime error: only a list can be sorted`]
    call kp_fail
