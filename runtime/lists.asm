; Lists: {count, capacity, items} headers, growth by doubling, checked item access.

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
    jae near kp_oob_list
    mov rax, [rcx+16]
    mov rax, [rax+rdx*8]
    ret

; kp_list_set: rcx = list, rdx = index, r8 = value; stores it, kp_oob unless 0 <= index < count; changes rax
kp_list_set:
    call kp_check_list
    cmp rdx, [rcx]
    jae near kp_oob_list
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

; kp_sort_items: rcx = list, edx = how items compare (0 ints, 1 floats, 2 texts by their
; bytes, 3 boxes by the words they hold, as the first box's kind says), r8 = byte offset of the
; field that is compared when the items are records, or -1 for the items themselves (boxes:
; ignored) -> rax = a new list of the same items in ascending order. Equal items
; keep their order (a merge sort, n log n); a float NaN sorts after every number; a record item
; that is none raises "field of none"; volatile
kp_sort_items:
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    push r14
    push r15
    mov rbx, rcx
    mov r15d, edx
    mov r14, r8
    mov rcx, [rbx]
    call kp_list_new
    mov r12, rax
    mov r13, [rbx]
    mov [r12], r13
    mov rsi, [rbx+16]
    mov rdi, [r12+16]
    mov rcx, r13
    rep movsq
    cmp r13, 2
    jb near .so_done
    cmp r15d, 3
    jne short .so_kind
    ; a box is {descriptor, word}: its word is compared like a record's field at 8
    mov r14d, 8
    mov rax, [r12+16]
    mov rax, [rax]
    mov rax, [rax]
    movzx eax, byte [rax]
    xor r15d, r15d
    cmp eax, 'f'
    sete r15b
    cmp eax, 's'
    jne short .so_checked
    mov r15d, 2
    jmp short .so_checked
.so_kind:
    test r14, r14
    js short .so_checked
    mov rsi, [r12+16]
    mov rax, 0x7FFFFFFFFFFFFFFF
    xor ecx, ecx
.so_check:
    cmp [rsi+rcx*8], rax
    je near kp_norecord
    inc rcx
    cmp rcx, r13
    jb short .so_check
.so_checked:
    ; rsi = the runs read, rdi = the runs written, rbx = the length of a run; nothing is
    ; allocated while the items move, so the scratch block needs no scanning
    lea rcx, [r13*8]
    call kp_alloc_text
    mov rdi, rax
    mov rsi, [r12+16]
    mov ebx, 1
.so_pass:
    cmp rbx, r13
    jae short .so_sorted
    ; r8 = start of two neighbouring runs, r9 = end of the first, r10 = end of the second;
    ; r11 and rcx read them, and the item goes to r11 + rcx - r9
    xor r8d, r8d
.so_pair:
    cmp r8, r13
    jae short .so_passed
    lea r9, [r8+rbx]
    cmp r9, r13
    cmova r9, r13
    lea r10, [r9+rbx]
    cmp r10, r13
    cmova r10, r13
    mov r11, r8
    mov rcx, r9
.so_merge:
    cmp r11, r9
    jae short .so_right
    cmp rcx, r10
    jae short .so_left
    mov rax, [rsi+r11*8]
    mov rdx, [rsi+rcx*8]
    call .so_before
    test eax, eax
    jnz short .so_right
.so_left:
    lea rdx, [r11+rcx]
    sub rdx, r9
    mov rax, [rsi+r11*8]
    mov [rdi+rdx*8], rax
    inc r11
    jmp short .so_merge
.so_right:
    cmp rcx, r10
    jae short .so_merged
    lea rdx, [r11+rcx]
    sub rdx, r9
    mov rax, [rsi+rcx*8]
    mov [rdi+rdx*8], rax
    inc rcx
    jmp short .so_merge
.so_merged:
    mov r8, r10
    jmp short .so_pair
.so_passed:
    xchg rsi, rdi
    add rbx, rbx
    jmp short .so_pass
.so_sorted:
    ; after an odd number of passes the items lie in the scratch block
    mov rdi, [r12+16]
    cmp rsi, rdi
    je short .so_done
    mov rcx, r13
    rep movsq
.so_done:
    mov rax, r12
    pop r15
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret
; rax = left item, rdx = right item -> eax = 1 when the right one sorts strictly before the
; left one, else 0; changes rax, rdx, xmm0, xmm1
.so_before:
    test r14, r14
    js short .sb_keys
    mov rax, [rax+r14]
    mov rdx, [rdx+r14]
.sb_keys:
    cmp r15d, 1
    je short .sb_float
    ja short .sb_text
    cmp rdx, rax
    setl al
    movzx eax, al
    ret
.sb_float:
    movq xmm0, rax
    movq xmm1, rdx
    xor eax, eax
    ucomisd xmm1, xmm1
    jp short .sb_done
    ucomisd xmm0, xmm0
    jp short .sb_yes
    comisd xmm0, xmm1
    seta al
    ret
.sb_yes:
    mov eax, 1
.sb_done:
    ret
.sb_text:
    push rcx
    push rbx
.sb_byte:
    movzx ecx, byte [rdx]
    movzx ebx, byte [rax]
    cmp ecx, ebx
    jne short .sb_differ
    test ecx, ecx
    jz short .sb_differ
    inc rax
    inc rdx
    jmp short .sb_byte
.sb_differ:
    ; equal texts end here too, with both bytes 0: not before
    setb al
    movzx eax, al
    pop rbx
    pop rcx
    ret
