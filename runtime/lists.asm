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
