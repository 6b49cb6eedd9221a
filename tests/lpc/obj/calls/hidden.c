/* Inherited privately by pinh.c. */

string
plain()
{
    return "plain";
}

public string
declared_public()
{
    return "public";
}

/* Its own call of plain() stays legal under the private inherit. */
public string
call_plain()
{
    return plain();
}
